// AdaptivePlayout driven end to end with its real resampler: a made-up
// sender pushes a tone on its own clock (drifting, jittered, in bursts, with
// spikes), and the output clock asks for a 10 ms piece every 10 ms. What
// comes out must go on without a gap or a cut where the arrivals allow it,
// and the held audio must settle at the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "adaptive_playout.h"

namespace {

constexpr std::int64_t kMs = 10000;
constexpr std::int64_t kSecond = 1000 * kMs;
constexpr std::uint32_t kPiece = 80;

class Fifo : public PlayoutSource {
public:
    std::uint32_t Buffered() override { return static_cast<std::uint32_t>(samples.size()); }
    std::uint32_t Consume(std::int16_t* destination, std::uint32_t count) override {
        count = std::min<std::uint32_t>(count, Buffered());
        for (std::uint32_t i = 0; i < count; ++i) {
            if (destination) destination[i] = samples.front();
            samples.pop_front();
        }
        return count;
    }
    std::deque<std::int16_t> samples;
};

struct Push {
    std::int64_t at;
    std::uint32_t samples;
};

struct Plan {
    const char* name;
    std::uint32_t packet = 160;
    double drift = 0, laterDrift = 0;  // the sender's clock, and from half-time on
    std::int64_t jitter = 0;  // delays uniform in [0, jitter]
    std::int64_t seconds = 40;
    std::int64_t spikeAt = 0, spike = 0;  // packets due then are held back this long
    std::int64_t lossAt = 0, loss = 0;  // packets due then are never sent
    std::int64_t heldUpAt = 0, heldUp = 0;  // the host's next pushes from then come this late
    int heldUpPushes = 0;
    std::uint32_t backlog = 0;  // samples waiting when the session starts
    std::int64_t silencePeriod = 0;  // the tone pauses for half of each period
};

// The sender's pushes: packets complete on the sender's clock, delayed, in order.
std::vector<Push> Pushes(const Plan& plan) {
    std::vector<Push> pushes;
    std::mt19937 random(11);
    std::uniform_int_distribution<std::int64_t> delay(0, plan.jitter);
    if (plan.backlog) pushes.push_back({0, plan.backlog});
    double sent = 0;  // sender time of the next packet's end
    std::int64_t last = 0;
    int heldUp = 0;
    while (sent < double(plan.seconds * kSecond)) {
        const double drift = sent < double(plan.seconds * kSecond / 2) ? plan.drift : plan.laterDrift;
        sent += plan.packet * 1250.0 / (1 + drift);
        auto at = static_cast<std::int64_t>(sent) + delay(random);
        if (plan.spike && at >= plan.spikeAt && at < plan.spikeAt + plan.spike)
            at = plan.spikeAt + plan.spike;
        if (plan.loss && sent >= double(plan.lossAt) && sent < double(plan.lossAt + plan.loss)) continue;
        if (heldUp < plan.heldUpPushes && sent >= double(plan.heldUpAt)) {
            at += plan.heldUp;
            ++heldUp;
        }
        at = std::max(at, last);
        last = at;
        pushes.push_back({at, plan.packet});
    }
    return pushes;
}

std::int16_t Tone(std::uint64_t n, std::int64_t silencePeriod) {
    if (silencePeriod && std::int64_t(n * 1250 % std::uint64_t(silencePeriod)) >= silencePeriod / 2) return 0;
    return static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265358979 * 440.0 * double(n) / 8000.0));
}

struct Outcome {
    std::vector<std::int16_t> out;
    std::vector<AdaptivePlayout::Figures> figures;  // after each piece
    std::uint64_t pushed = 0;
};

Outcome Play(const Plan& plan, std::int64_t greatest = 380 * kMs) {
    AdaptivePlayout playout;
    EXPECT_TRUE(playout.Ready());
    playout.SetBounds(0, greatest);
    playout.Begin();
    Fifo fifo;
    Outcome outcome;
    const std::vector<Push> pushes = Pushes(plan);
    size_t next = 0;
    std::vector<std::int16_t> piece(kPiece);
    // The output clock starts with the sender's (the backlog waits at 0).
    for (std::int64_t now = 0; now < (plan.seconds + 1) * kSecond; now += 10 * kMs) {
        for (; next < pushes.size() && pushes[next].at <= now; ++next) {
            for (std::uint32_t i = 0; i < pushes[next].samples && fifo.samples.size() < 8000; ++i)
                fifo.samples.push_back(Tone(outcome.pushed++, plan.silencePeriod));
            playout.OnArrival(pushes[next].at, pushes[next].samples);
        }
        playout.Produce(now, piece.data(), kPiece, fifo);
        outcome.out.insert(outcome.out.end(), piece.begin(), piece.end());
        outcome.figures.push_back(playout.Snapshot());
    }
    return outcome;
}

// Runs of more than 1 ms without a sample beyond +-64 after `from` (a
// 440 Hz tone at 8000 never has one), outside the plan's own silences.
int Gaps(const Outcome& o, size_t from, size_t to = SIZE_MAX) {
    int gaps = 0;
    size_t run = 0;
    for (size_t i = from; i < std::min(to, o.out.size()); ++i) {
        run = std::abs(o.out[i]) <= 64 ? run + 1 : 0;
        if (run == 9) ++gaps;
    }
    return gaps;
}

// The least held audio in each second, in ms, from `fromSecond` on.
std::vector<double> FloorPerSecond(const Outcome& o, size_t fromSecond, size_t toSecond) {
    std::vector<double> floors;
    for (size_t s = fromSecond; s < toSecond; ++s) {
        std::int64_t least = INT64_MAX;
        for (size_t i = s * 100; i < (s + 1) * 100; ++i) least = std::min(least, o.figures[i].held);
        floors.push_back(double(least) / kMs);
    }
    return floors;
}

size_t FirstSound(const Outcome& o) {
    size_t first = 0;
    while (first < o.out.size() && std::abs(o.out[first]) <= 64) ++first;
    return first;
}

class PlayoutPlan : public ::testing::TestWithParam<Plan> {};

// Steady, drifting, jittered, bursty and long-packet senders: after the
// first 2 s no gap, no underrun and no cut, the target small, and the held
// audio's floor steady within +-10 ms of where it settled.
TEST_P(PlayoutPlan, PlaysWithoutGapOrCutAndHoldsASteadyLevel) {
    const Plan& plan = GetParam();
    const Outcome o = Play(plan);
    // Until the sender stops (the output goes on for a second more).
    const size_t end = size_t(plan.seconds) * 100 - 10;
    const auto& last = o.figures[end];
    const auto& warm = o.figures[200];
    EXPECT_EQ(0, last.cuts);
    EXPECT_EQ(warm.underrunPieces, last.underrunPieces) << "underruns after the first 2 s";
    EXPECT_EQ(0, Gaps(o, 200 * kPiece, end * kPiece));
    EXPECT_LE(last.target, plan.jitter + 8 * kMs) << last.target / kMs << " ms";

    const std::vector<double> floors = FloorPerSecond(o, 10, size_t(plan.seconds) - 1);
    const double settled = floors.front();
    for (size_t s = 0; s < floors.size(); ++s) EXPECT_NEAR(settled, floors[s], 10.0) << "second " << s + 10;
    double meanRate = 0;
    for (size_t i = end - 1000; i < end; ++i) meanRate += o.figures[i].ratePpm / 1000.0;
    EXPECT_NEAR(plan.laterDrift * 1e6, meanRate, 1500.0) << "the rate follows the sender's clock";
    // All the audio is played, in the second after the sender stops too
    // (after the first audio has waited its time).
    const auto& after = o.figures.back();
    const std::int64_t played = std::int64_t(o.out.size() - FirstSound(o)) - after.underrun +
        after.shedByRate - after.stretchedByRate;
    EXPECT_NEAR(double(o.pushed), double(played), 200.0);
    EXPECT_EQ(0, after.held);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, PlayoutPlan,
    ::testing::Values(Plan{"Steady20ms"}, Plan{"Packets10ms", 80}, Plan{"Packets60ms", 480},
                      Plan{"Bursts100ms", 800}, Plan{"Jitter20ms", 160, 0, 0, 20 * kMs},
                      Plan{"OnePercentFast", 160, 0.01, 0.01}, Plan{"OnePercentSlow", 160, -0.01, -0.01},
                      Plan{"FastThenSlow", 160, 0.01, -0.01, 0, 60},
                      Plan{"JitterAndDrift", 160, -0.01, -0.01, 10 * kMs}),
    [](const ::testing::TestParamInfo<Plan>& info) { return std::string(info.param.name); });

// Audio waiting at the start plays from the first piece on, none of it is
// cut, and the surplus is shed by rate, gently.
TEST(Playout, AudioWaitingAtTheStartIsPlayedAndShedByRate) {
    Plan plan{"Backlog"};
    plan.backlog = 4000;  // 500 ms
    plan.seconds = 30;
    const Outcome o = Play(plan, 100 * kMs);
    const size_t first = FirstSound(o);
    EXPECT_LT(first, 40u) << "heard from the first piece (the resampler's delay aside)";
    EXPECT_EQ(0, o.figures.back().cuts) << "above the greatest target, but waiting at the start";
    EXPECT_EQ(0, Gaps(o, first, 29 * 8000));
    std::int32_t fastest = 0;
    for (const auto& f : o.figures) fastest = std::max(fastest, f.ratePpm);
    EXPECT_NEAR(RateController::kCatchUpBound * 1e6, fastest, 100) << "caught up at the widened bound";
    EXPECT_LT(o.figures[1000].held, 60 * kMs) << "480 ms shed in under 10 s";
}

// A 300 ms spike: one underrun, then the surplus it leaves is shed by rate,
// with no cut and no other gap, back within 10 ms of the target.
TEST(Playout, ASpikeLeavesOneUnderrunAndIsShedByRate) {
    Plan plan{"Spike"};
    plan.spikeAt = 10 * kSecond;
    plan.spike = 300 * kMs;
    plan.seconds = 40;
    const Outcome o = Play(plan);
    const auto& before = o.figures[999];
    const auto& last = o.figures.back();
    EXPECT_EQ(0, last.cuts);
    EXPECT_EQ(before.target, last.target) << "the spike is one late arrival";
    EXPECT_EQ(1, Gaps(o, 1000 * kPiece, 39 * 8000));
    size_t back = 0;
    for (size_t i = 1100; i < o.figures.size(); ++i) {
        if (o.figures[i].held < last.target + 20 * kMs + 10 * kMs) {
            back = i;
            break;
        }
    }
    ASSERT_NE(0u, back);
    std::printf("spike: back within 10 ms of the target %.1f s after it\n", (back - 1000) / 100.0);
    EXPECT_LT(back - 1000, 500u) << "back within 5 s";
    EXPECT_GT(last.shedByRate, 280 * 8 * 9 / 10);
}

// Arrivals that read for a moment as a backlog, while much is held (here:
// what waited at the start, above the greatest target and being shed):
// audio lost on the way (the arrival after it reads late until the next one
// shows that the schedule moved), and a host whose pushes are held up a few
// times in a row (its thread not scheduled; for one arrival that reads like
// a loss, then right again). Neither makes a cut, a gap or a higher target.
class PlayoutMisread : public ::testing::TestWithParam<Plan> {};

TEST_P(PlayoutMisread, NeitherCutsNorHoldsMore) {
    Plan plan = GetParam();
    plan.backlog = 2400;  // 300 ms
    plan.seconds = 12;
    const Outcome o = Play(plan, 100 * kMs);
    const auto& last = o.figures.back();
    EXPECT_EQ(0, last.cuts) << last.cut / 8 << " ms cut";
    EXPECT_EQ(0, Gaps(o, FirstSound(o), 11 * 8000));
    for (size_t i = 100; i < o.figures.size(); ++i)
        ASSERT_LE(o.figures[i].target, o.figures[99].target) << "raised at piece " << i;
}

Plan LostOnTheWay() {
    Plan plan{"LostOnTheWay"};
    plan.lossAt = 1 * kSecond;
    plan.loss = 100 * kMs;
    return plan;
}

Plan PushesHeldUpInARow() {
    Plan plan{"PushesHeldUpInARow"};
    plan.heldUpAt = 800 * kMs;
    plan.heldUp = 45 * kMs;
    plan.heldUpPushes = 3;
    return plan;
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayoutMisread, ::testing::Values(LostOnTheWay(), PushesHeldUpInARow()),
                         [](const ::testing::TestParamInfo<Plan>& info) { return std::string(info.param.name); });

// More than the greatest target piling up while playing is cut back to it,
// oldest first, counted: the last resort.
TEST(Playout, ABacklogBeyondTheGreatestTargetIsCut) {
    Plan plan{"Flood"};
    plan.seconds = 10;
    plan.spikeAt = 4 * kSecond;
    plan.spike = 500 * kMs;
    const Outcome o = Play(plan, 100 * kMs);
    const auto& last = o.figures.back();
    EXPECT_GE(last.cuts, 1);
    EXPECT_GT(last.cut, 300 * 8);
    for (size_t i = 600; i < o.figures.size(); ++i)
        ASSERT_LE(o.figures[i].held, 100 * kMs + 10 * kMs + 20 * kMs) << i;
}

// Where the sender's audio is silent, a surplus goes there first.
TEST(Playout, SurplusIsShedInSilenceFirst) {
    Plan plan{"Pauses"};
    plan.backlog = 3200;  // 400 ms
    plan.seconds = 10;
    plan.silencePeriod = 400 * kMs;  // 200 ms of tone, 200 ms of silence
    const Outcome o = Play(plan);
    const auto& last = o.figures.back();
    EXPECT_GT(last.shedInSilence, 300 * 8);
    EXPECT_EQ(0, last.cuts);
    EXPECT_LT(last.held, 60 * kMs) << "shed within 10 s, far faster than 2 % could";
}

// Audio waiting at the start, above the greatest target, shed where the
// sender is silent: while silence is shed the level reads low for a few
// pieces and then jumps back to what is held. None of it is cut.
TEST(Playout, WhatWaitedAtTheStartIsNotCutWhileShedInSilence) {
    Plan plan{"PausesAboveTheGreatest"};
    plan.backlog = 4000;  // 500 ms
    plan.seconds = 6;
    plan.silencePeriod = 400 * kMs;  // 200 ms of tone, 200 ms of silence
    const Outcome o = Play(plan, 100 * kMs);
    const auto& last = o.figures.back();
    EXPECT_EQ(0, last.cuts) << last.cut / 8 << " ms cut";
    EXPECT_GT(last.shedInSilence, 300 * 8);
}

}  // namespace

namespace {

// The host reads the figures from any thread while the worker plays (under
// TSan: no race).
TEST(Playout, FiguresAreReadWhilePlaying) {
    AdaptivePlayout playout;
    playout.SetBounds(0, 380 * kMs);
    playout.Begin();
    Fifo fifo;
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::int64_t seen = 0;
    std::thread reader([&] {
        while (!done) {
            seen = std::max(seen, playout.Snapshot().held + playout.ResamplerDelay());
            ++reads;
        }
    });
    // The playing below takes a few milliseconds: without these waits the
    // reader may not be scheduled at all before it ends.
    auto awaitReads = [&](int more) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (const int from = reads; reads < from + more;) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    };
    const bool readBefore = awaitReads(1);
    std::vector<std::int16_t> piece(kPiece);
    std::uint64_t n = 0;
    for (std::int64_t now = 0; now < 3 * kSecond; now += 10 * kMs) {
        if (now % (20 * kMs) == 0) {
            for (int i = 0; i < 160; ++i) fifo.samples.push_back(Tone(n++, 0));
            playout.OnArrival(now, 160);
        }
        playout.Produce(now, piece.data(), kPiece, fifo);
    }
    const bool readAfter = awaitReads(2);  // at least one whole read of the level the playing left
    done = true;
    reader.join();
    ASSERT_TRUE(readBefore && readAfter) << "the reader did not read within 10 s";
    EXPECT_GT(seen, 0);
}

}  // namespace
