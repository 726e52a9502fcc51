#pragma once
// Follows the sink's recording (raw 16-bit mono 8000 Hz, written by parec
// while it runs) and ties its sample positions to this process's clock: a
// thread wakes whenever the file grows (a change notification on its
// folder) and notes its length against QueryPerformanceCounter, and since a
// sample reaches the file only after the sink played it, the earliest "time
// minus recorded duration" seen is when the recording's sample 0 was played.
// Start, Stop, the waits and the readers run on the owner's thread; only the
// following thread touches the observations while it runs.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "event.h"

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
    // The thread that follows the file (0 until it runs), for a CPU split.
    DWORD FollowerThreadId() const { return followerId_; }
    // Samples recorded so far.
    uint64_t Samples() const;
    // The whole recording so far.
    std::vector<int16_t> Read() const;
    // The recording laid on the origin's time axis: silence from the origin
    // until the sink's first sample; valid where EarSeconds is.
    std::vector<int16_t> ReadFromOrigin() const;
    // Waits until the last 32 samples of `pushed` are in the recording after
    // sample `from`, up to `milliseconds`; reads only what is new each time
    // the file grows.
    bool WaitUntilHeard(const std::vector<int16_t>& pushed, uint64_t from, DWORD milliseconds) const;
    // Waits until the last 20 ms of `pushed`, pushed at `lastPush` (seconds
    // since the origin), has been played, up to `milliseconds`: found by
    // cross-correlation (piece_locator.h), so also when the path resampled
    // it. Valid once the tap has its anchor.
    bool WaitUntilPlayed(const std::vector<int16_t>& pushed, double lastPush, DWORD milliseconds) const;
    // Waits until the recording holds `samples`, up to `milliseconds`.
    bool WaitForSamples(uint64_t samples, DWORD milliseconds) const;

    // When recorded sample k was played, in seconds since origin; valid after
    // Stop once something was recorded while the tap ran (HasAnchor).
    bool HasAnchor() const { return hasAnchor_; }
    double EarSeconds(uint64_t k) const { return anchor_ + double(k) / 8000.0; }

private:
    void Follow();
    double Now() const;
    // Waits until the file may have grown, or `stop` (may be null) is set, up
    // to `milliseconds`.
    static void WaitForGrowth(HANDLE change, HANDLE stop, DWORD milliseconds);
    // A change notification on the recording's folder; closed by the caller
    // (FindCloseChangeNotification); INVALID_HANDLE_VALUE when there is none.
    HANDLE WatchFolder() const;
    std::vector<int16_t> ReadFrom(uint64_t first) const;

    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::string folder_;
    LARGE_INTEGER origin_{}, frequency_{};
    std::atomic<bool> running_{false};
    kit::Event stop_{true};
    std::thread follower_;
    std::atomic<DWORD> followerId_{0};
    double anchor_ = 0;
    bool hasAnchor_ = false;
};

}  // namespace heard
