#pragma once
// Follows the sink's recording (raw 16-bit mono 8000 Hz, written by parec
// while it runs) and ties its sample positions to this process's clock: a
// thread notes the file's length against QueryPerformanceCounter every
// couple of milliseconds, and since a sample reaches the file only after the
// sink played it, the earliest "time minus recorded duration" seen is when
// the recording's sample 0 was played. Start, Stop and the readers run on
// the owner's thread; only the polling thread touches the observations
// while it runs.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace heard {

class RecordingTap {
public:
    RecordingTap() = default;
    ~RecordingTap();
    RecordingTap(const RecordingTap&) = delete;
    RecordingTap& operator=(const RecordingTap&) = delete;

    // The recording's path; false (with the reason) when it cannot be opened.
    bool Open(const std::string& path, std::string& error);
    // Times are seconds since origin (a QueryPerformanceCounter value).
    void Start(LARGE_INTEGER origin);
    void Stop();

    bool HasFile() const { return file_ != INVALID_HANDLE_VALUE; }
    // Samples recorded so far.
    uint64_t Samples() const;
    // The whole recording so far.
    std::vector<int16_t> Read() const;
    // The recording laid on the origin's time axis: silence from the origin
    // until the sink's first sample; valid where EarSeconds is.
    std::vector<int16_t> ReadFromOrigin() const;
    // Waits until the last 32 samples of `pushed` are in the recording after
    // sample `from`, up to `milliseconds`.
    bool WaitUntilHeard(const std::vector<int16_t>& pushed, uint64_t from, DWORD milliseconds) const;
    // Waits until the recording holds `samples`, up to `milliseconds`.
    bool WaitForSamples(uint64_t samples, DWORD milliseconds) const;

    // When recorded sample k was played, in seconds since origin; valid after
    // Stop once something was recorded while the tap ran (HasAnchor).
    bool HasAnchor() const { return hasAnchor_; }
    double EarSeconds(uint64_t k) const { return anchor_ + double(k) / 8000.0; }

private:
    void Poll();
    double Now() const;

    HANDLE file_ = INVALID_HANDLE_VALUE;
    LARGE_INTEGER origin_{}, frequency_{};
    std::atomic<bool> running_{false};
    std::thread poller_;
    double anchor_ = 0;
    bool hasAnchor_ = false;
};

}  // namespace heard
