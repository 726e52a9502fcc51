// The closing table's verdicts: each path is judged against its healthy
// ranges on the built-in plan, on other plans only by what holds for any
// plan, and not at all when nothing was played; the overall line names
// every path that is not healthy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "verdict.h"

namespace {

PathFigures Figures(PathKind kind, double startMs, double p95Ms, uint64_t otherEvents = 0,
                    double dropped = 0, double filterCut = -1) {
    PathFigures f;
    f.kind = kind;
    f.heard = true;
    f.start = startMs / 1e3;
    f.p95 = p95Ms / 1e3;
    f.otherEvents = otherEvents;
    f.dropped = dropped;
    f.filterCut = filterCut;
    return f;
}

struct JudgeCase {
    const char* name;
    PathFigures figures;
    bool builtIn, audioRenderer;
    const char* text;
};

class Judges : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Judges, ThePath) {
    EXPECT_EQ(GetParam().text, Judge(GetParam().figures, GetParam().builtIn, GetParam().audioRenderer).text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Judges,
    ::testing::Values(
        JudgeCase{"DefaultWithinItsRanges", Figures(PathKind::Default, 304, 604, 3), true, true, "healthy"},
        JudgeCase{"StartAndP95OutsideTogether", Figures(PathKind::Default, 350, 700), true, true,
                  "NOT HEALTHY: start 350.0 ms outside 280-340; p95 700.0 ms above 680"},
        JudgeCase{"StartBelowItsRange", Figures(PathKind::Paced, 90, 120), true, true,
                  "NOT HEALTHY: start 90.0 ms outside 95-130"},
        JudgeCase{"OneEventTooMany", Figures(PathKind::Paced, 110, 125, 5, 0.37), true, true,
                  "NOT HEALTHY: 5 events not near a late or lost packet, more than 4"},
        JudgeCase{"PacedCutMoreThanItsBurst", Figures(PathKind::Paced, 110, 125, 0, 0.7), true, true,
                  "NOT HEALTHY: 700.0 ms dropped, more than 600.0"},
        JudgeCase{"AdaptiveDropsWhatItCountedAsCut", Figures(PathKind::Adaptive, 250, 430, 0, 0.03, 0.03),
                  true, true, "healthy"},
        JudgeCase{"AdaptiveDropsWhatItDidNotCount", Figures(PathKind::Adaptive, 250, 430, 0, 0.03, 0), true,
                  true, "NOT HEALTHY: 30.0 ms dropped, more than 5.0 (its counted cuts beyond the greatest target)"},
        JudgeCase{"AdaptiveOneEventNoPacketExplains", Figures(PathKind::Adaptive, 250, 430, 1), true, true,
                  "NOT HEALTHY: 1 event not near a late or lost packet, more than 0"},
        JudgeCase{"OtherPlanDefaultNotJudged", Figures(PathKind::Default, 1250, 1300, 40), false, true,
                  "not judged: healthy ranges are those of the built-in plan"},
        JudgeCase{"OtherPlanAdaptiveOnlyByWhatHoldsForAny", Figures(PathKind::Adaptive, 1243, 1231), false,
                  true, "healthy"},
        JudgeCase{"OtherPlanAdaptiveEvent", Figures(PathKind::Adaptive, 100, 110, 2), false, true,
                  "NOT HEALTHY: 2 events not near a late or lost packet, more than 0"},
        JudgeCase{"NothingHeard", PathFigures{}, true, true, "NOT HEALTHY: nothing of the pushed audio was heard"},
        JudgeCase{"NullRenderer", PathFigures{}, true, false, "not judged: nothing is heard with --renderer null"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Overall, NamesThePathsThatAreNotHealthy) {
    const Verdict healthy{Verdict::State::Healthy, "healthy"}, bad{Verdict::State::NotHealthy, "NOT HEALTHY: x"},
        unjudged{Verdict::State::NotJudged, "not judged: y"};
    const std::vector<std::string> paths{"filter, default", "filter, paced", "waveOut 4 x 20 ms"};
    EXPECT_EQ("healthy (all 3 paths)", Overall(paths, {healthy, healthy, healthy}));
    EXPECT_EQ("NOT HEALTHY: 2 of 3 paths (filter, default, waveOut 4 x 20 ms)",
              Overall(paths, {bad, healthy, bad}));
    EXPECT_EQ("NOT HEALTHY: 1 of 3 paths (filter, paced)", Overall(paths, {unjudged, bad, unjudged}));
    EXPECT_EQ("healthy as far as judged (1 of 3 paths; the rest not judged)",
              Overall(paths, {unjudged, healthy, unjudged}));
    EXPECT_EQ("not judged (1 path)", Overall({"filter, default"}, {unjudged}));
}

}  // namespace
