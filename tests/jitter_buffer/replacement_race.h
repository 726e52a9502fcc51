#pragma once
// Pushes on a thread of their own racing the storage replacements of
// Allocate and Free on the calling thread, with reads in between as the
// worker would do them under the same locks. Storage of changing sizes, so
// that a push using the old pointer, capacity or index runs past or into
// freed memory; under AddressSanitizer any such touch ends the program.
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ring_fixture.h"

namespace ring_test {

// `largestPush` bounds the samples of one push: small pushes enter and leave
// the guard more often, large ones stay inside longer.
inline void RacePushesAgainstReplacements(PcmJitterBuffer& ring, std::uint64_t rounds,
                                          std::uint32_t largestPush = 9000) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> samplesTaken{0}, badCounts{0};

    std::thread producer([&] {
        std::minstd_rand random(3);
        const auto chunk = CountingRun(0, 9000);
        while (!stop.load(std::memory_order_relaxed)) {
            std::uint32_t bytes = 2 * (1 + random() % largestPush);
            const std::uint32_t offered = bytes;
            ring.Write(chunk.data(), &bytes);
            if (bytes > offered || bytes % 2 != 0) badCounts.fetch_add(1);
            samplesTaken.fetch_add(bytes / 2, std::memory_order_relaxed);
        }
    });

    const std::uint32_t rates[] = {8000, 100, 16000, 1, 4000};
    std::vector<std::int16_t> destination(8192);
    for (std::uint64_t round = 0; round < rounds && !::testing::Test::HasFatalFailure(); ++round) {
        const WAVEFORMATEX format = Format(rates[round % 5]);
        ASSERT_EQ(ring.Allocate(&format), S_OK);
        ASSERT_LT(ring.WriteIndex(), ring.Capacity());
        for (int r = 0; r < 3; ++r) {
            std::uint32_t bytes = 16384;
            ring.Read(&format, destination.data(), &bytes, r != 0);
            ASSERT_LT(ring.ReadIndex(), ring.Capacity());
            ASSERT_LT(ring.WriteIndex(), ring.Capacity());
            std::this_thread::yield();
        }
        if (round % 2 == 0) ring.Free();
    }
    stop.store(true);
    producer.join();
    ring.Free();

    EXPECT_EQ(badCounts.load(), 0u);
    EXPECT_GT(samplesTaken.load(), 0u) << "pushes never overlapped a held storage";
}

}  // namespace ring_test
