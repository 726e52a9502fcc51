// PcmJitterBuffer across threads: the lock-free producer/consumer stream,
// and pushes racing the storage replacements of Allocate and Free. Run under
// ThreadSanitizer and AddressSanitizer these show missing ordering and any
// touch of released storage; both tests do a bounded amount of work.
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "replacement_race.h"
#include "ring_fixture.h"

using namespace ring_test;

namespace {

TEST(PcmJitterBufferThreads, StreamHandsOutExactlyTheAcceptedSamplesInOrder) {
    PcmJitterBuffer ring;
    const WAVEFORMATEX format = Format();
    ASSERT_EQ(ring.Allocate(&format), S_OK);

    constexpr int kWrites = 20000;
    constexpr std::size_t kEnough = 100000;
    std::vector<std::int16_t> accepted;
    std::vector<std::int16_t> delivered;
    std::atomic<bool> producerDone{false};
    std::atomic<int> mixedReads{0}, oddTaken{0};

    std::thread producer([&] {
        std::minstd_rand random(7);
        std::vector<std::int16_t> chunk;
        std::uint64_t next = 0;
        // A starved consumer (a loaded machine) leaves the ring full and the
        // writes take little: the producer then goes on, boundedly, until
        // the overlap means something.
        for (int i = 0; i < kWrites || (accepted.size() <= kEnough && i < 20 * kWrites); ++i) {
            const std::uint32_t bytes = random() % 1400;  // odd counts too
            chunk.resize(bytes / 2 + 1);
            for (std::size_t s = 0; s < chunk.size(); ++s) chunk[s] = Counting(next + s);
            std::uint32_t taken = bytes;
            ring.Write(chunk.data(), &taken);
            if (taken % 2 != 0 || taken > bytes) oddTaken.fetch_add(1);
            accepted.insert(accepted.end(), chunk.begin(), chunk.begin() + taken / 2);
            next += chunk.size();  // what was not taken is dropped, as a host would
            if (random() % 8 == 0) std::this_thread::yield();
        }
        producerDone.store(true);
    });

    std::thread consumer([&] {
        std::minstd_rand random(11);
        std::vector<std::int16_t> destination(8192);
        bool first = true;
        for (std::uint64_t read = 0; !producerDone.load(); ++read) {
            std::uint32_t bytes = random() % 16385;
            const bool restart = first || random() % 500 == 0;
            first = false;
            ring.Read(&format, destination.data(), &bytes, !restart);
            std::size_t audio = 0;
            for (std::uint32_t s = 0; s < bytes / 2; ++s)
                if (destination[s] != 0) ++audio;
            if (audio != 0 && audio != bytes / 2) mixedReads.fetch_add(1);
            delivered.insert(delivered.end(), destination.begin(), destination.begin() + audio);
            if (random() % 4 == 0) std::this_thread::yield();
        }
    });

    producer.join();
    consumer.join();

    // What is still buffered (perhaps held back by prebuffering) belongs to
    // the output as well.
    for (std::uint32_t slot = ring.ReadIndex(); slot != ring.WriteIndex();
         slot = (slot + 1) % ring.Capacity())
        delivered.push_back(ring.PeekSlot(slot));

    EXPECT_EQ(oddTaken.load(), 0) << "Write reported an odd or oversized byte count";
    EXPECT_EQ(mixedReads.load(), 0) << "a read mixed silence into audio";
    ASSERT_GT(accepted.size(), kEnough) << "too little overlap to mean anything";
    ASSERT_EQ(delivered.size(), accepted.size());
    for (std::size_t i = 0; i < accepted.size(); ++i) ASSERT_EQ(delivered[i], accepted[i]) << "sample " << i;
}

TEST(PcmJitterBufferThreads, PushesRacingAllocateAndFreeNeverTouchReleasedStorage) {
    PcmJitterBuffer ring;
    RacePushesAgainstReplacements(ring, 3000);
}

}  // namespace
