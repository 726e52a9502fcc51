// The measuring side: aligning a recording with the pushed audio, the
// cross-correlation, the classification of silences and the location of
// 20 ms pieces (also in a resampled recording), on recordings made up from
// the test signal with known faults. No sound server needed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "glitch_cause.h"
#include "heard_alignment.h"
#include "listening.h"
#include "playout.h"
#include "test_signal.h"

namespace {

using Samples = std::vector<int16_t>;

struct Edit {
    enum Kind { Insert, Drop, Replace } kind;
    size_t at;  // pushed sample it applies before
    size_t count;
    int16_t value;  // inserted or replacing value
};

struct AlignCase {
    const char* name;
    size_t lead;  // silence before the audio in the recording
    std::vector<Edit> edits;  // applied in pushed order
    size_t lostAtStart;  // pushed samples left out of the recording's start
    // expected
    size_t spans;
    std::vector<std::tuple<uint64_t, uint64_t, uint64_t, bool>> gaps;  // pushedBefore, count, skipped, silent
    uint64_t matched;
};

Samples Record(const Samples& pushed, const AlignCase& c) {
    Samples heard(c.lead, 0);
    size_t next = c.lostAtStart;
    for (const Edit& e : c.edits) {
        heard.insert(heard.end(), pushed.begin() + next, pushed.begin() + e.at);
        next = e.at;
        if (e.kind != Edit::Drop) heard.insert(heard.end(), e.count, e.value);
        if (e.kind != Edit::Insert) next += e.count;
    }
    heard.insert(heard.end(), pushed.begin() + next, pushed.end());
    heard.insert(heard.end(), 800, 0);
    return heard;
}

class Alignment : public ::testing::TestWithParam<AlignCase> {};

TEST_P(Alignment, FindsSpansAndGaps) {
    const AlignCase& c = GetParam();
    const Samples pushed = heard::Sweep(0, 16000);
    const heard::Alignment a = heard::Align(pushed, Record(pushed, c));
    EXPECT_EQ(c.spans, a.spans.size());
    EXPECT_EQ(c.matched, a.matchedSamples);
    EXPECT_EQ(c.lead, a.leadingSilence);
    ASSERT_EQ(c.gaps.size(), a.gaps.size());
    for (size_t i = 0; i < c.gaps.size(); ++i) {
        EXPECT_EQ(std::get<0>(c.gaps[i]), a.gaps[i].pushedBefore) << "gap " << i;
        EXPECT_EQ(std::get<1>(c.gaps[i]), a.gaps[i].count) << "gap " << i;
        EXPECT_EQ(std::get<2>(c.gaps[i]), a.gaps[i].pushedSkipped) << "gap " << i;
        EXPECT_EQ(std::get<3>(c.gaps[i]), a.gaps[i].silent) << "gap " << i;
    }
    if (!a.spans.empty()) { EXPECT_EQ(int64_t(c.lead), a.HeardIndex(a.spans.front().pushed)); }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Alignment,
    ::testing::Values(
        AlignCase{"Exact", 3000, {}, 0, 1, {}, 16000},
        AlignCase{"UnderrunSlice", 100, {{Edit::Insert, 5000, 40, 0}}, 0, 2, {{5000, 40, 0, true}}, 16000},
        AlignCase{"TwoSilences",
                  0,
                  {{Edit::Insert, 160, 400, 0}, {Edit::Insert, 9000, 80, 0}},
                  0,
                  3,
                  {{160, 400, 0, true}, {9000, 80, 0, true}},
                  16000},
        AlignCase{"Dropped", 10, {{Edit::Drop, 7000, 40, 0}}, 0, 2, {{7040, 0, 40, true}}, 15960},
        AlignCase{"Changed", 10, {{Edit::Replace, 7000, 100, 1234}}, 0, 2, {{7100, 100, 100, false}}, 15900},
        AlignCase{"StartNotHeard", 500, {}, 4000, 1, {}, 12000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CrossCorrelation, FindsTheLagOfACopy) {
    const Samples pushed = heard::Sweep(0, 40000);
    Samples heard(1234, 0);
    heard.insert(heard.end(), pushed.begin(), pushed.end());
    const heard::Lag lag = heard::CrossCorrelate(pushed, 20000, 2048, heard, -30000, 30000);
    EXPECT_EQ(1234, lag.lag);
    EXPECT_NEAR(1.0, lag.correlation, 1e-9);
}

// A silence is explained where arrival stopped for 100 ms or more; a silence
// while packets kept coming is a glitch.
TEST(Listening, SilenceIsAGlitchOnlyWhereArrivalDidNotStop) {
    const Samples pushed = heard::Sweep(0, 160 * 100);
    std::vector<heard::PushedPacket> packets;
    for (int i = 0; i < 100; ++i) packets.push_back({i * 0.02 + (i >= 50 ? 0.3 : 0.0), 160});
    Samples heard(2400, 0);  // 300 ms before the first sample plays
    heard.insert(heard.end(), pushed.begin(), pushed.begin() + 160 * 20);
    heard.insert(heard.end(), 40, 0);  // an underrun slice while packets flowed
    heard.insert(heard.end(), pushed.begin() + 160 * 20, pushed.begin() + 160 * 50);
    heard.insert(heard.end(), 2400, 0);  // where arrival stopped for 300 ms
    heard.insert(heard.end(), pushed.begin() + 160 * 50, pushed.end());

    const heard::Listening l = heard::Listen(pushed, packets, heard);
    EXPECT_EQ(1u, l.explainedGaps);
    ASSERT_EQ(1u, l.glitches.size());
    EXPECT_EQ(heard::Glitch::Kind::Silence, l.glitches[0].kind);
    EXPECT_TRUE(l.glitches[0].underrunSlices);
    EXPECT_NEAR(0.3 + 0.02 * 20, l.glitches[0].heardAt, 1e-9);
    EXPECT_EQ(pushed.size(), l.alignment.matchedSamples);
    ASSERT_EQ(3u, l.probes.size());
    EXPECT_TRUE(l.probes[0].found);
    EXPECT_NEAR(0.3, l.probes[0].latency, 1e-3);  // from the first packet: 300 ms from push to ear
}

// The test signal is made so that a 20 ms piece is found in one place only:
// removed from a recording, its best match anywhere within a second either
// way stays below the locator's threshold, though a plain sweep is nearly a
// tone over 20 ms and matches itself a period away.
TEST(TestSignal, APieceMatchesNowhereElse) {
    const Samples pushed = heard::Sweep(0, 8000 * 30);
    Samples without(pushed.begin(), pushed.begin() + 8000 * 14);
    without.insert(without.end(), pushed.begin() + 8000 * 16, pushed.end());
    for (uint64_t piece = 8000 * 14 + 800; piece < 8000 * 16 - 800; piece += 1920) {
        const Samples one(pushed.begin() + ptrdiff_t(piece), pushed.begin() + ptrdiff_t(piece + 160));
        heard::LocatorOptions anywhere;
        anywhere.minCorrelation = -1;
        anywhere.maxLatency = 2;
        const auto found = heard::LocatePieces(one, {{double(piece) / 8000 - 1, 160}}, without, anywhere);
        ASSERT_EQ(1u, found.size());
        EXPECT_LT(found[0].correlation, heard::LocatorOptions{}.minCorrelation) << "piece at " << piece;
    }
}

// A recording of the pushed audio played `ratio` times as long, as a
// resampler would play it, and from pushed second `switchAt` on `after`
// times as long (gliding there over `glide` seconds of it): each recorded
// sample interpolated from the pushed ones by a windowed sinc (the fixture's
// own, 48 taps).
Samples Resampled(const Samples& in, double ratio, double after = 0, double switchAt = 1e9, double glide = 0) {
    constexpr double kPi = 3.14159265358979323846;
    auto ratioAt = [&](double x) {
        const double into = (x / 8000 - switchAt) / std::max(glide, 1e-9);
        return into < 0 ? ratio : into >= 1 ? after : ratio + (after - ratio) * into;
    };
    Samples out;
    for (double x = 0; x < double(in.size()) - 24; x += 1 / ratioAt(x)) {
        const long k0 = long(std::floor(x));
        double v = 0;
        for (long k = k0 - 23; k <= k0 + 24; ++k) {
            if (k < 0 || k >= long(in.size())) continue;
            const double d = x - double(k);
            v += in[size_t(k)] * (d == 0 ? 1 : std::sin(kPi * d) / (kPi * d)) *
                (0.5 + 0.5 * std::cos(kPi * d / 24));
        }
        out.push_back(int16_t(std::lround(std::clamp(v, -32767.0, 32767.0))));
    }
    return out;
}

// `count` 20 ms packets, each pushed as it is sent: the pushes, and the
// arrivals they are.
struct OnTime {
    explicit OnTime(int count) {
        for (int i = 0; i < count; ++i) {
            pushes.push_back({i * 0.02, 160});
            arrivals.push_back({i * 0.02, i * 0.02, 160});
        }
    }
    std::vector<heard::PushedPacket> pushes;
    std::vector<heard::ArrivedPacket> arrivals;
};

struct PlayoutCase {
    const char* name;
    double ratio;  // the recording runs this many times as long as the pushed audio
    double ratioAfter;  // and from pushed second 10 on this many times (0: the same)
    // Faults, each at a second of the unbroken recording: a cut (that many
    // ms of the recording removed) or an inserted silence (ms).
    struct Fault {
        double at, cutMs, silenceMs;
    };
    std::vector<Fault> faults;
    // expected: one event per fault, with its step (ms, within 0.5), and
    // the pushed audio dropped (cut, or replaced by silence)
    std::vector<double> steps;
    double droppedMs;
    double glide = 0;  // seconds over which the ratio moves to ratioAfter
};

class Playout : public ::testing::TestWithParam<PlayoutCase> {};

// 20 s pushed as 20 ms packets, heard 500 ms after the push; each fault
// becomes exactly one event of its size, at its place, and nothing else does,
// resampled or not; the latency follows the fault's step.
TEST_P(Playout, FindsEachFaultOnce) {
    const PlayoutCase& c = GetParam();
    const Samples pushed = heard::Sweep(0, 8000 * 20);
    const OnTime sent(1000);
    const double after = c.ratioAfter ? c.ratioAfter : c.ratio;
    Samples heard = c.ratio == 1 && after == 1 ? pushed : Resampled(pushed, c.ratio, after, 10, c.glide);
    for (auto f = c.faults.rbegin(); f != c.faults.rend(); ++f) {
        const auto at = heard.begin() + ptrdiff_t(f->at * 8000);
        if (f->cutMs > 0) heard.erase(at, at + ptrdiff_t(f->cutMs * 8));
        if (f->silenceMs > 0) heard.insert(at, size_t(f->silenceMs * 8), 0);
    }
    heard.insert(heard.begin(), 4000, 0);
    const heard::Playout p = heard::AnalysePlayout(pushed, sent.pushes, sent.arrivals, heard, 0.030);

    ASSERT_EQ(c.steps.size(), p.events.size());
    double shift = 0;  // of the latency, by the faults so far
    for (size_t i = 0; i < c.steps.size(); ++i) {
        EXPECT_NEAR(c.steps[i], p.events[i].step * 1e3, 0.5) << "event " << i;
        EXPECT_NEAR(c.faults[i].at + 0.5 + shift, p.events[i].heardAt, 0.045) << "event " << i;
        EXPECT_EQ(c.faults[i].silenceMs > 3, p.events[i].silence * 1e3 > 3) << "event " << i;
        EXPECT_FALSE(p.events[i].network) << "every packet came on time";
        shift += c.steps[i] / 1e3;
    }
    EXPECT_NEAR(c.droppedMs, p.dropped * 1e3, 1.5);
    if (c.faults.empty() && c.ratio == 1 && after == 1) {
        const heard::Playout::Settled settled = p.SettledFrom(5);
        EXPECT_NEAR(0.5, settled.median, 0.0005);
        EXPECT_LT(settled.below + settled.above, 0.0005);
    }
    EXPECT_NEAR(0.0, p.notHeardAtStart, 1e-9);
    EXPECT_NEAR(0.5 + 0.5 * (c.ratio - 1), p.Start(), 0.003);  // the median of the first second
    // The last pieces: 500 ms, the faults' steps and the resampler's stretch.
    const heard::HeardPiece& lastFound =
        *std::find_if(p.pieces.rbegin(), p.pieces.rend(), [](const heard::HeardPiece& h) { return h.found; });
    const double stretch = std::min(lastFound.pushedAt, 10.0) * (c.ratio - 1) +
        c.glide * ((c.ratio + after) / 2 - 1) + std::max(lastFound.pushedAt - 10 - c.glide, 0.0) * (after - 1);
    EXPECT_NEAR(0.5 + shift + stretch, lastFound.Latency(), 0.001);
    EXPECT_GT(p.piecesFound, p.pieces.size() - 3 - c.faults.size() * 2 - size_t(c.droppedMs / 20));
    // The rate of play, per second: a fault below the threshold shows in
    // its second's figure (2 ms in a second: 0.2 %), so the median is checked.
    std::vector<double> percents;
    for (const auto& r : p.rate) percents.push_back(r.second);
    ASSERT_FALSE(percents.empty());
    std::nth_element(percents.begin(), percents.begin() + ptrdiff_t(percents.size() / 2), percents.end());
    if (after == c.ratio) {
        EXPECT_NEAR((c.ratio - 1) * 100, percents[percents.size() / 2], 0.01);
    }
    for (const auto& [second, percent] : p.rate) {
        if (second <= 8 || second >= 11) {
            EXPECT_NEAR(((second < 10 ? c.ratio : after) - 1) * 100, percent, 0.3) << "second " << second;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Playout,
    ::testing::Values(
        PlayoutCase{"Exact", 1.0, 0, {}, {}, 0}, PlayoutCase{"Cut", 1.0, 0, {{5.0, 60, 0}}, {-60}, 60},
        PlayoutCase{"Drop", 1.0, 0, {{7.3, 5, 0}}, {-5}, 5},
        PlayoutCase{"Silence", 1.0, 0, {{9.01, 0, 5}}, {5}, 0},
        PlayoutCase{"BelowThreshold", 1.0, 0, {{3.0, 2, 0}, {9.0, 0, 2}}, {}, 0},
        PlayoutCase{"ResampledSlow", 1.01, 0, {}, {}, 0}, PlayoutCase{"ResampledFast", 0.98, 0, {}, {}, 0},
        PlayoutCase{"ResampledCutAndSilence", 1.015, 0, {{4.0, 100, 0}, {12.5, 0, 20}}, {-100, 20}, 100},
        PlayoutCase{"RateMoves", 1.0, 1.02, {}, {}, 0}, PlayoutCase{"RateMovesBack", 1.018, 0.985, {}, {}, 0},
        PlayoutCase{"CutReplacedBySilence", 0.99, 0, {{6.0, 40, 40}}, {0}, 40},
        PlayoutCase{"CatchingUp", 0.935, 0.98, {}, {}, 0},
        PlayoutCase{"GlidingBackFromCatchingUp", 0.935, 1.0, {}, {}, 0, 0.9}),
    [](const auto& info) { return std::string(info.param.name); });

// An event where audio came late is the network's; the same event with
// every packet on time is not. A sender whose clock runs 1 % fast is never
// late for it.
TEST(Playout, LabelsEventsNearALatePacket) {
    const Samples pushed = heard::Sweep(0, 8000 * 10);
    for (bool late : {false, true}) {
        std::vector<heard::PushedPacket> packets;
        std::vector<heard::ArrivedPacket> arrivals;
        for (int i = 0; i < 500; ++i) {
            // 1 % fast: each packet is sent 19.8 ms after the one before.
            const double sent = i * 0.0198;
            const double at = sent + (late && i >= 200 ? 0.080 : 0.0);
            packets.push_back({at, 160});
            arrivals.push_back({at, sent, 160});
        }
        // Heard from 300 ms on, 80 ms of silence where packet 200 is due.
        Samples heard(2400, 0);
        heard.insert(heard.end(), pushed.begin(), pushed.begin() + 200 * 160);
        heard.insert(heard.end(), 640, 0);
        heard.insert(heard.end(), pushed.begin() + 200 * 160, pushed.end());
        const heard::Playout p = heard::AnalysePlayout(pushed, packets, arrivals, heard, 0.030);
        ASSERT_EQ(1u, p.events.size()) << "late " << late;
        EXPECT_NEAR(0.080, p.events[0].step, 0.0005);
        EXPECT_EQ(late, p.events[0].network);
        EXPECT_EQ(late ? 1u : 0u, p.NetworkEvents());
    }
}

// An event that what the source delivered has too is the source's; one
// that its output does not have (the same 5 ms of audio replaced by
// silence only in the recording) is downstream, and so is its dropped audio.
TEST(Playout, TellsTheSourcesEventsFromThoseDownstream) {
    const Samples pushed = heard::Sweep(0, 8000 * 10);
    const OnTime sent(500);
    auto withGlitch = [&](size_t lead) {
        Samples out(lead, 0);
        out.insert(out.end(), pushed.begin(), pushed.end());
        std::fill_n(out.begin() + ptrdiff_t(lead + 6 * 8000 + 37), 40, int16_t{0});
        return out;
    };
    Samples clean(1200, 0);
    clean.insert(clean.end(), pushed.begin(), pushed.end());
    for (bool inDelivered : {false, true}) {
        heard::Playout p = heard::AnalysePlayout(pushed, sent.pushes, sent.arrivals, withGlitch(2400), 0.030);
        ASSERT_EQ(1u, p.events.size());
        EXPECT_EQ(1u, p.OtherEvents());
        const heard::Playout delivered =
            heard::AnalysePlayout(pushed, sent.pushes, sent.arrivals, inDelivered ? withGlitch(1200) : clean, 0.030);
        heard::MarkDownstream(p, delivered);
        EXPECT_EQ(!inDelivered, p.events[0].downstream);
        EXPECT_EQ(inDelivered ? 0u : 1u, p.DownstreamEvents());
        EXPECT_EQ(inDelivered ? 1u : 0u, p.OtherEvents());
        EXPECT_NEAR(0.005, p.dropped, 0.0015);
        EXPECT_NEAR(inDelivered ? 0.005 : 0.0, p.DroppedBySource(), 0.0015);
    }
}

// After a step the latency comes back as the surplus is shed: the event
// says how soon it is back within 10 ms of where it was before.
TEST(Playout, TellsHowSoonTheLatencyIsBackAfterAStep) {
    const Samples pushed = heard::Sweep(0, 8000 * 12);
    const OnTime sent(600);
    Samples heard(2400, 0);
    heard.insert(heard.end(), pushed.begin(), pushed.begin() + 5 * 8000);
    heard.insert(heard.end(), 800, 0);  // 100 ms later from here, shed at 4 % for 2.5 s
    const Samples rest = Resampled(Samples(pushed.begin() + 5 * 8000, pushed.end()), 0.96, 1.0, 2.5);
    heard.insert(heard.end(), rest.begin(), rest.end());
    const heard::Playout p = heard::AnalysePlayout(pushed, sent.pushes, sent.arrivals, heard, 0.030);
    ASSERT_EQ(1u, p.events.size());
    EXPECT_NEAR(0.100, p.events[0].step, 0.005);  // the piece after it is already played faster
    EXPECT_NEAR((p.events[0].step - 0.010) / 0.04, p.BackAfter(p.events[0]), 0.05);
}

// A piece found far off the line of the pieces around it (a place that
// matched by chance) is taken as not found; a step that the pieces after it
// keep, and a path played 7 % fast, drop nothing.
TEST(PieceLocator, DropsAStrayPieceAndNoStep) {
    struct Case {
        const char* name;
        double rate;  // heard samples per pushed sample
        size_t at;  // the piece that is moved
        double moveMs;
        bool aloneMoved;  // only that piece, or it and every one after
    };
    const Case cases[] = {
        {"Stray", 1.0, 10, 470, true},
        {"StrayWhileFast", 0.935, 10, -300, true},
        {"Step", 1.0, 10, 5, false},
        {"Fast", 0.935, 10, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<heard::HeardPiece> pieces;
        for (size_t i = 0; i < 30; ++i) {
            heard::HeardPiece p{i * 160, i * 0.02};
            p.found = true;
            p.heard = 4000 + double(i * 160) * c.rate;
            if (i == c.at || (!c.aloneMoved && i > c.at)) p.heard += c.moveMs * 8;
            pieces.push_back(p);
        }
        heard::DropStrayPieces(pieces);
        for (size_t i = 0; i < pieces.size(); ++i)
            EXPECT_EQ(!(c.aloneMoved && i == c.at), pieces[i].found) << c.name << ", piece " << i;
    }
}

}  // namespace
