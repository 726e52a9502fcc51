// RateController against the plant it steers: a level that grows by the
// sender's drift and shrinks by the correction, sampled every 10 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "rate_controller.h"

namespace {

constexpr double kDt = 0.01;

struct Trace {
    std::vector<double> error, rate;
};

// The level starts `start` s above the target; the drift may change once.
Trace Simulate(double start, double drift, double seconds, double driftLater = 0, double changeAt = 1e9) {
    RateController controller;
    Trace run;
    double error = start;
    for (double t = 0; t < seconds; t += kDt) {
        const double rate = controller.Update(error, kDt);
        error += ((t < changeAt ? drift : driftLater) - rate) * kDt;
        run.error.push_back(error);
        run.rate.push_back(rate);
    }
    return run;
}

struct DriftCase {
    const char* name;
    double drift, later;
};

class ControllerDrift : public ::testing::TestWithParam<DriftCase> {};

// A sender 1 % fast or slow, and one that turns from one to the other: the
// level moves by no more than 10 ms and settles back, the rate at the drift.
TEST_P(ControllerDrift, AbsorbsTheDriftWithinTenMilliseconds) {
    const DriftCase& c = GetParam();
    const Trace run = Simulate(0, c.drift, 120, c.later, 60);
    double worst = 0;
    for (double e : run.error) worst = std::max(worst, std::fabs(e));
    EXPECT_LT(worst, 0.010);
    EXPECT_NEAR(c.later, run.rate.back(), 1e-4);
    EXPECT_LT(std::fabs(run.error.back()), 0.0005);
    for (size_t i = 1; i < run.rate.size(); ++i)
        ASSERT_LE(std::fabs(run.rate[i] - run.rate[i - 1]), RateController::kSlewPerSecond * kDt + 1e-12)
            << i;
}

INSTANTIATE_TEST_SUITE_P(
    Drifts, ControllerDrift,
    ::testing::Values(DriftCase{"OnePercentFast", 0.01, 0.01}, DriftCase{"OnePercentSlow", -0.01, -0.01},
                      DriftCase{"FastThenSlow", 0.01, -0.01}, DriftCase{"SlowThenFast", -0.01, 0.01}),
    [](const ::testing::TestParamInfo<DriftCase>& info) { return std::string(info.param.name); });

// 300 ms too much: caught up at the widened bound, then back to the target
// without going below it by more than a few milliseconds, and without a
// wound-up integral. Beyond 2 % only while the surplus is well beyond
// 10 ms (the bound narrows from 40 ms down to 20, the rate then glides back),
// and never by a step.
TEST(Controller, ShedsALargeSurplusQuicklyWithoutOvershoot) {
    const Trace run = Simulate(0.300, 0, 40);
    double least = 1, fastest = 0;
    size_t back = run.error.size();
    for (size_t i = 0; i < run.error.size(); ++i) {
        ASSERT_LE(run.rate[i], RateController::kCatchUpBound + 1e-12) << i;
        if (run.rate[i] > RateController::kBound) {
            ASSERT_GT(run.error[i], 0.010) << i;
        }
        if (i) {
            ASSERT_LE(std::fabs(run.rate[i] - run.rate[i - 1]), RateController::kSlewPerSecond * kDt + 1e-12);
        }
        fastest = std::max(fastest, run.rate[i]);
        least = std::min(least, run.error[i]);
        if (back == run.error.size() && run.error[i] < 0.010) back = i;
    }
    EXPECT_NEAR(RateController::kCatchUpBound, fastest, 1e-9);
    EXPECT_GT(least, -0.003);
    EXPECT_LT(back * kDt, 5.0) << "300 ms, less the last 10 ms, within 5 s";
    EXPECT_NEAR(0, run.rate.back(), 1e-4);
}

// The widened bound is for a surplus only: a level short by as much is
// made up at 2 %.
TEST(Controller, AShortfallIsMadeUpAtTwoPercent) {
    const Trace run = Simulate(-0.100, 0, 20);
    for (double r : run.rate) ASSERT_GE(r, -RateController::kBound - 1e-12);
    EXPECT_NEAR(-RateController::kBound, *std::min_element(run.rate.begin(), run.rate.end()), 1e-9);
    EXPECT_LT(std::fabs(run.error.back()), 0.001);
}

}  // namespace
