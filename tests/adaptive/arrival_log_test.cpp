// ArrivalLog between a pushing and a draining thread (run under TSan too):
// every sample's count arrives once, in order, also when the log was full.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "arrival_log.h"

namespace {

TEST(ArrivalLog, EverySampleCountArrivesOnceAndInOrder) {
    ArrivalLog log;
    constexpr int kPushes = 200000;
    std::atomic<bool> done{false};
    std::thread pusher([&] {
        for (int i = 1; i <= kPushes; ++i) log.Record(i, 3);
        done = true;
    });
    std::uint64_t samples = 0;
    std::int64_t last = 0;
    bool ordered = true;
    auto take = [&](const ArrivalLog::Arrival& a) {
        ordered = ordered && a.time > last;
        last = a.time;
        samples += a.samples;
    };
    while (!done) log.Drain(take);
    log.Drain(take);
    pusher.join();
    EXPECT_TRUE(ordered);
    // The last pushes may still be pending behind a full log: one more
    // record carries them.
    log.Record(kPushes + 1, 0);
    log.Drain(take);
    EXPECT_EQ(std::uint64_t{kPushes} * 3, samples);
}

}  // namespace
