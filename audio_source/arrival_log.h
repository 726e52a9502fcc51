#pragma once
// ArrivalLog: when each push came and how much audio it brought, handed from
// the host's pushing thread to the stream's worker, which learns the
// arrivals' shape from it (arrival_estimator.h). A push must never wait for
// delivery, so the log is a lock-free single-producer / single-consumer ring
// of records, the same discipline as the jitter buffer's: each side owns its
// index and publishes it with a release store after touching the record.
//
// Threads: Record on the pushing thread (one at a time); Drain and Discard on
// the worker thread.
#include <array>
#include <atomic>
#include <cstdint>

class ArrivalLog {
public:
    struct Arrival {
        std::int64_t time = 0;  // 100 ns units, of a monotonic clock shared by both threads
        std::uint32_t samples = 0;
    };

    // A full log (a worker held up for long) does not lose the audio's
    // count: it goes with the next record that fits, stamped at that push.
    void Record(std::int64_t time, std::uint32_t samples) {
        const std::uint32_t write = write_.load(std::memory_order_relaxed);
        const std::uint32_t next = (write + 1) % kRecords;
        if (next == read_.load(std::memory_order_acquire)) {
            pending_ += samples;
            return;
        }
        records_[write] = Arrival{time, samples + pending_};
        pending_ = 0;
        write_.store(next, std::memory_order_release);
    }

    // Hands every record logged so far to `take(const Arrival&)`, oldest first.
    template <class Take>
    void Drain(Take&& take) {
        std::uint32_t read = read_.load(std::memory_order_relaxed);
        const std::uint32_t write = write_.load(std::memory_order_acquire);
        while (read != write) {
            take(records_[read]);
            read = (read + 1) % kRecords;
            read_.store(read, std::memory_order_release);
        }
    }

    void Discard() {
        Drain([](const Arrival&) {});
    }

    static constexpr std::uint32_t kRecords = 512;

private:
    std::array<Arrival, kRecords> records_{};
    alignas(64) std::atomic<std::uint32_t> read_{0};
    alignas(64) std::atomic<std::uint32_t> write_{0};
    std::uint32_t pending_ = 0;  // producer's
};
