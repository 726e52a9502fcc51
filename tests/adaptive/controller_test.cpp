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

// 300 ms too much: shed at the bound, then back to the target without going
// below it by more than a few milliseconds, and without a wound-up integral.
TEST(Controller, ShedsALargeSurplusAtTheBoundWithoutOvershoot) {
    const Trace run = Simulate(0.300, 0, 40);
    double least = 1;
    size_t back = run.error.size();
    for (size_t i = 0; i < run.error.size(); ++i) {
        ASSERT_LE(std::fabs(run.rate[i]), RateController::kBound + 1e-12);
        least = std::min(least, run.error[i]);
        if (back == run.error.size() && run.error[i] < 0.010) back = i;
    }
    EXPECT_GT(least, -0.003);
    EXPECT_NEAR(15.5, back * kDt, 1.5) << "300 ms at 2 % take 15 s, less the last 10 ms";
    EXPECT_NEAR(0, run.rate.back(), 1e-4);
}

}  // namespace
