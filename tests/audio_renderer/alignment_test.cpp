// The measuring side: aligning a recording with the pushed audio, the
// cross-correlation and the classification of silences, on recordings made
// up from the sweep with known faults. No sound server needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heard_alignment.h"
#include "listening.h"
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

}  // namespace
