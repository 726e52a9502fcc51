#pragma once
// Helpers shared by the jitter buffer tests: the stream's format, a counting
// sample source, reads into a sentinel-filled destination, and an error sink
// that records what the user would have been shown.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "error_reporter.h"
#include "pcm_jitter_buffer.h"
#include "test_format.h"

namespace ring_test {

// Sample value k of a never-silent counting sequence: 1, 2, ... 32767, 1, ...
inline std::int16_t Counting(std::uint64_t k) { return static_cast<std::int16_t>(k % 32767 + 1); }

inline std::vector<std::int16_t> CountingRun(std::uint64_t first, std::uint32_t count) {
    std::vector<std::int16_t> run(count);
    for (std::uint32_t i = 0; i < count; ++i) run[i] = Counting(first + i);
    return run;
}

// Offers count samples of the counting sequence from first; returns bytes taken.
inline std::uint32_t Push(PcmJitterBuffer& ring, std::uint64_t first, std::uint32_t count) {
    const auto run = CountingRun(first, count);
    std::uint32_t bytes = 2 * count;
    ring.Write(run.data(), &bytes);
    return bytes;
}

constexpr std::int16_t kSentinel = 0x5A5A;

// One read into a sentinel-filled destination of room bytes. Returns what
// was written; fails the test if anything past the reported bytes changed.
inline std::vector<std::int16_t> Pull(PcmJitterBuffer& ring, std::uint32_t room, bool delivered = true,
                                      const WAVEFORMATEX& format = Format()) {
    std::vector<std::int16_t> destination(room / 2 + 1, kSentinel);
    std::uint32_t bytes = room;
    ring.Read(&format, destination.data(), &bytes, delivered);
    EXPECT_EQ(bytes % 2, 0u);
    EXPECT_LE(bytes, room);
    for (std::size_t i = bytes / 2; i < destination.size(); ++i)
        if (destination[i] != kSentinel) {
            ADD_FAILURE() << "slot " << i << " written past the reported " << bytes << " bytes";
            break;
        }
    destination.resize(bytes / 2);
    return destination;
}

inline bool AllZero(const std::vector<std::int16_t>& v) {
    for (auto s : v)
        if (s != 0) return false;
    return true;
}

// Records reported errors instead of showing them, for one test.
class RecordedErrors {
public:
    RecordedErrors() {
        previous_ = SetErrorReportSink(&Record);
        Log().clear();
    }
    ~RecordedErrors() { SetErrorReportSink(previous_); }
    RecordedErrors(const RecordedErrors&) = delete;
    RecordedErrors& operator=(const RecordedErrors&) = delete;

    // (text, caption) in the order reported.
    const std::vector<std::pair<std::string, std::string>>& Shown() const { return Log(); }

private:
    static std::vector<std::pair<std::string, std::string>>& Log() {
        static std::vector<std::pair<std::string, std::string>> log;
        return log;
    }
    static void Record(const char* text, const char* caption) { Log().emplace_back(text, caption); }
    ErrorReportSink previous_ = nullptr;
};

}  // namespace ring_test
