// ArrivalEstimator on made-up arrivals: what it takes for lateness and how
// its percentile follows the arrivals' shape, drift, late spells and losses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "arrival_estimator.h"

namespace {

constexpr std::int64_t kMs = 10000;
constexpr std::int64_t kSecond = 1000 * kMs;

struct Shape {
    const char* name;
    std::uint32_t packetSamples;  // per push
    double drift;  // the sender's clock: +0.01 runs 1 % fast
    std::int64_t jitter;  // delays uniform in [0, jitter]
    std::int64_t leastP99, mostP99;  // the percentile after 20 s
};

class EstimatorShape : public ::testing::TestWithParam<Shape> {};

// A sender of packets on its own clock, each delayed independently.
TEST_P(EstimatorShape, PercentileCoversTheJitterAndNotTheShape) {
    const Shape& s = GetParam();
    ArrivalEstimator estimator;
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int64_t> delay(0, s.jitter);
    const double period = s.packetSamples * 1250.0 / (1 + s.drift);
    std::int64_t last = 0;
    for (int i = 0; i * period < 20 * kSecond; ++i) {
        // A packet goes out when it is complete, and the network keeps the order.
        std::int64_t at = static_cast<std::int64_t>((i + 1) * period) + delay(random);
        if (at < last) at = last;
        last = at;
        estimator.Add(at, s.packetSamples);
    }
    EXPECT_GE(estimator.Lateness(), s.leastP99) << estimator.Lateness() / kMs << " ms";
    EXPECT_LE(estimator.Lateness(), s.mostP99) << estimator.Lateness() / kMs << " ms";
    if (s.jitter > 0) {
        EXPECT_NEAR(double(s.jitter) / 3, double(estimator.Jitter()), double(s.jitter) / 6)
            << "RFC 3550's estimate";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, EstimatorShape,
    ::testing::Values(Shape{"Steady20ms", 160, 0, 0, 0, 1 * kMs}, Shape{"Bursts100ms", 800, 0, 0, 0, 1 * kMs},
                      Shape{"Packets60ms", 480, 0, 0, 0, 1 * kMs}, Shape{"Packets10ms", 80, 0, 0, 0, 1 * kMs},
                      Shape{"SenderOnePercentFast", 160, 0.01, 0, 0, 2 * kMs},
                      Shape{"SenderOnePercentSlow", 160, -0.01, 0, 0, 4 * kMs},
                      Shape{"Jitter20ms", 160, 0, 20 * kMs, 15 * kMs, 22 * kMs},
                      Shape{"Jitter20msOnePercentSlow", 160, -0.01, 20 * kMs, 15 * kMs, 26 * kMs},
                      Shape{"Jitter10msBursts", 800, 0, 10 * kMs, 7 * kMs, 12 * kMs}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

// Steady 20 ms packets from t = 0 on, with `late` applied to some of them.
struct Sender {
    ArrivalEstimator estimator;
    std::int64_t next = 20 * kMs;
    void Packets(int count, std::int64_t late = 0) {
        for (int i = 0; i < count; ++i, next += 20 * kMs) estimator.Add(next + late, 160);
    }
};

TEST(Estimator, OneLateArrivalOrOneHeldBackBurstDoesNotRaiseTheTarget) {
    Sender sender;
    sender.Packets(500);
    const std::int64_t calm = sender.estimator.Lateness();
    // One packet 60 ms late (the next ones keep their times).
    sender.estimator.Add(sender.next + 60 * kMs, 160);
    sender.next += 20 * kMs;
    sender.Packets(50);
    EXPECT_EQ(calm, sender.estimator.Lateness());
    // A 300 ms spike: fifteen packets held back, then all at once.
    const std::int64_t release = sender.next + 300 * kMs;
    for (int i = 0; i < 15; ++i, sender.next += 20 * kMs) sender.estimator.Add(release, 160);
    sender.Packets(50);
    EXPECT_EQ(calm, sender.estimator.Lateness()) << "the burst is one late arrival among many";
}

TEST(Estimator, ASpellOfLatePacketsRaisesThePercentileWhichComesBackOnceCalm) {
    Sender sender;
    sender.Packets(250);
    // Every fifth packet 40 ms late, for 10 s.
    for (int i = 0; i < 100; ++i) {
        sender.Packets(4);
        sender.Packets(1, 40 * kMs);
    }
    EXPECT_GE(sender.estimator.Lateness(), 35 * kMs);
    EXPECT_LE(sender.estimator.Lateness(), 45 * kMs);
    sender.Packets(50 * 30);  // 30 s calm
    EXPECT_LE(sender.estimator.Lateness(), 2 * kMs);
}

TEST(Estimator, AudioLostOnTheWayOrAnOutageIsNotTakenForLateness) {
    Sender sender;
    sender.Packets(250);
    const std::int64_t calm = sender.estimator.Lateness();
    const std::int64_t calmJitter = sender.estimator.Jitter();
    // 100 ms never arrive (and then 300 ms): later packets seem that late
    // for good, which is the new schedule from the second of them on.
    for (const std::int64_t lost : {100 * kMs, 300 * kMs}) {
        sender.next += lost;
        std::int64_t latest = 0;
        for (int i = 0; i < 150; ++i, sender.next += 20 * kMs) {
            const std::int64_t lateness = sender.estimator.Add(sender.next, 160);
            if (i >= 1) latest = std::max(latest, lateness);
            ASSERT_EQ(calm, sender.estimator.Lateness()) << "lost " << lost / kMs << " ms, packet " << i;
        }
        EXPECT_LE(latest, 1 * kMs);
        EXPECT_LE(sender.estimator.Jitter(), calmJitter + 1 * kMs) << "a loss is no jitter";
    }
    // A 5 s outage, then a sender on a new schedule.
    sender.next += 5 * kSecond;
    EXPECT_EQ(0, sender.estimator.Add(sender.next, 160));
    sender.next += 20 * kMs;
    sender.Packets(20 * 50);
    EXPECT_LE(sender.estimator.Lateness(), 1 * kMs);
    // Lost audio under +-10 ms of jitter: still not lateness, once the
    // baseline has caught up (within 2 s at the latest).
    std::mt19937 random(5);
    std::uniform_int_distribution<std::int64_t> delay(0, 20 * kMs);
    for (int i = 0; i < 250; ++i, sender.next += 20 * kMs) sender.estimator.Add(sender.next + delay(random), 160);
    const std::int64_t jittered = sender.estimator.Lateness();
    sender.next += 300 * kMs;
    for (int i = 0; i < 150; ++i, sender.next += 20 * kMs) sender.estimator.Add(sender.next + delay(random), 160);
    EXPECT_LE(sender.estimator.Lateness(), jittered + 5 * kMs);
}

TEST(Estimator, PushesOfOneArrivalCountAsOneAndTheLargestIsKept) {
    ArrivalEstimator estimator;
    for (int i = 0; i < 50; ++i) {
        const std::int64_t at = (i + 1) * 100 * kMs;
        // 100 ms in five pushes at once.
        for (int k = 0; k < 5; ++k) estimator.Add(at + k * 1000, 160);
    }
    EXPECT_EQ(800u, estimator.LargestArrival());
    EXPECT_LE(estimator.Lateness(), 11 * kMs) << "50 arrivals, not 250: the prior still counts";
}

}  // namespace
