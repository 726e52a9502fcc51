#include "recording_tap.h"

#include <algorithm>
#include <cmath>

#include "piece_locator.h"

namespace heard {

namespace {

// Frees a change notification handle.
struct ChangeWatch {
    HANDLE handle;
    ~ChangeWatch() {
        if (handle != INVALID_HANDLE_VALUE) FindCloseChangeNotification(handle);
    }
};

}  // namespace

RecordingTap::~RecordingTap() {
    // The thread still reads the file's size, so it has to end before the handle is closed.
    Stop();
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

bool RecordingTap::Open(const std::string& path, std::string& error) {
    // parec keeps writing: share everything.
    file_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        error = "cannot open the recording " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    const size_t slash = path.find_last_of("\\/");
    // The separator is kept, so that a file in a root folder still yields the root.
    folder_ = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    QueryPerformanceFrequency(&frequency_);
    return true;
}

double RecordingTap::Now() const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart - origin_.QuadPart) / double(frequency_.QuadPart);
}

HANDLE RecordingTap::WatchFolder() const {
    return FindFirstChangeNotificationA(folder_.c_str(), FALSE, FILE_NOTIFY_CHANGE_SIZE);
}

void RecordingTap::WaitForGrowth(HANDLE change, HANDLE stop, DWORD milliseconds) {
    HANDLE handles[2];
    DWORD count = 0;
    if (change != INVALID_HANDLE_VALUE) handles[count++] = change;
    if (stop) handles[count++] = stop;
    if (count == 0) {
        Sleep(milliseconds);
        return;
    }
    // Index 0 is the change handle only if there is one; otherwise it is the stop event, hence the
    // second test. Without re-arming, the notification would stay signalled and the next wait
    // would return at once.
    if (WaitForMultipleObjects(count, handles, FALSE, milliseconds) == WAIT_OBJECT_0 &&
        change != INVALID_HANDLE_VALUE)
        FindNextChangeNotification(change);
}

void RecordingTap::Start(LARGE_INTEGER origin) {
    if (file_ == INVALID_HANDLE_VALUE || running_) return;
    origin_ = origin;
    // Set before the thread exists, because Follow leaves its loop as soon as it finds this false.
    running_ = true;
    stop_.Reset();
    follower_ = std::thread([this] { Follow(); });
}

void RecordingTap::Follow() {
    followerId_ = GetCurrentThreadId();
    const ChangeWatch change{WatchFolder()};
    // Only an observation made right after the sink wrote moves the anchor,
    // so the thread waits for each write while the anchor still moves; once
    // it has stood for 2 s it looks only every 100 ms (a wake on every write
    // costs about 2 % of a core under Wine), and follows every write again
    // as soon as one of those looks finds it earlier.
    double lastGain = 0;
    while (running_) {
        // The length is read before the clock: a delay between the two can only make the candidate
        // later, and the minimum discards late ones.
        const uint64_t n = Samples();
        const double t = Now();
        if (n > 0) {
            // 16000 samples seen at 2.35 s give 0.35 s; 24000 seen at 3.30 s give 0.30 s and move
            // the anchor there.
            const double candidate = t - double(n) / 8000.0;
            // Gains under half a millisecond still move the anchor but do not restart the 2 s, or
            // tiny improvements would keep the thread awake on every write.
            if (!hasAnchor_ || candidate < anchor_ - 0.0005) lastGain = t;
            if (!hasAnchor_ || candidate < anchor_) anchor_ = candidate;
            hasAnchor_ = true;
        }
        const bool settled = hasAnchor_ && t - lastGain > 2.0;
        if (settled) WaitForGrowth(INVALID_HANDLE_VALUE, stop_.Handle(), 100);
        else if (change.handle == INVALID_HANDLE_VALUE)
            WaitForGrowth(change.handle, stop_.Handle(), 2);  // no notifications here
        else WaitForGrowth(change.handle, stop_.Handle(), 100);
    }
}

void RecordingTap::Stop() {
    running_ = false;
    // Ends a wait in progress; running_ is already false by then, so the thread leaves its loop.
    // Calling Stop again, as the destructor may, does no harm.
    stop_.Set();
    if (follower_.joinable()) follower_.join();
}

uint64_t RecordingTap::Samples() const {
    LARGE_INTEGER size{};
    if (file_ == INVALID_HANDLE_VALUE || !GetFileSizeEx(file_, &size)) return 0;
    // Rounds down, so a sample of which only one byte has been written is left out.
    return uint64_t(size.QuadPart) / 2;
}

std::vector<int16_t> RecordingTap::ReadFrom(uint64_t first) const {
    const uint64_t total = Samples();
    std::vector<int16_t> samples(static_cast<size_t>(total > first ? total - first : 0));
    if (samples.empty()) return samples;
    OVERLAPPED at{};  // whatever the handle's position
    at.Offset = DWORD(first * 2);
    at.OffsetHigh = DWORD((first * 2) >> 32);
    DWORD got = 0;
    if (!ReadFile(file_, samples.data(), DWORD(samples.size() * 2), &got, &at)) got = 0;
    // Keeps what was really read; a failed read returns an empty vector.
    samples.resize(got / 2);
    return samples;
}

std::vector<int16_t> RecordingTap::Read() const { return ReadFrom(0); }

std::vector<int16_t> RecordingTap::ReadFromOrigin() const {
    const std::vector<int16_t> recorded = Read();
    // An anchor of 0.25 s puts 2000 zeros in front; one of -0.25 s drops the first 2000 recorded
    // samples instead, or all of them if there are fewer.
    const int64_t lead = std::llround(EarSeconds(0) * 8000.0);
    std::vector<int16_t> samples(size_t(std::max<int64_t>(lead, 0)), 0);
    samples.insert(samples.end(),
                   recorded.begin() +
                       ptrdiff_t(std::min<int64_t>(std::max<int64_t>(-lead, 0), int64_t(recorded.size()))),
                   recorded.end());
    return samples;
}

bool RecordingTap::WaitUntilHeard(const std::vector<int16_t>& pushed, uint64_t from,
                                  DWORD milliseconds) const {
    if (pushed.size() < 32) return true;
    // Watching starts before the first read, so growth between that read and the wait still wakes
    // it.
    const ChangeWatch change{WatchFolder()};
    const ULONGLONG until = GetTickCount64() + milliseconds;
    uint64_t next = from;  // where the search goes on: 31 samples before the end of what was read
    for (;;) {
        const std::vector<int16_t> recorded = ReadFrom(next);
        if (std::search(recorded.begin(), recorded.end(), pushed.end() - 32, pushed.end()) != recorded.end())
            return true;
        // The last 31 samples are read again because the 32 sought may straddle two reads: after
        // 1000 samples the search moves on by 969.
        if (recorded.size() > 31) next += recorded.size() - 31;
        const ULONGLONG now = GetTickCount64();
        // Tested after the search, so even a timeout of 0 looks once.
        if (now >= until) return false;
        WaitForGrowth(change.handle, nullptr, DWORD(std::min<ULONGLONG>(until - now, 100)));
    }
}

bool RecordingTap::WaitUntilPlayed(const std::vector<int16_t>& pushed, double lastPush,
                                   DWORD milliseconds) const {
    if (pushed.size() < 160) return true;
    const std::vector<int16_t> last(pushed.end() - 160, pushed.end());
    const ChangeWatch change{WatchFolder()};
    const ULONGLONG until = GetTickCount64() + milliseconds;
    // Looked for from 20 ms before its push: a path that plays at once can
    // read a few ms below 0 (the sink hands its monitor a block as it
    // starts playing it), and a search from the push alone missed it.
    const double from = std::max(0.0, lastPush - 0.02);
    for (;;) {
        const auto found = LocatePieces(last, {{from, 160}}, ReadFromOrigin());
        if (!found.empty() && found[0].found) return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= until) return false;
        WaitForGrowth(change.handle, nullptr, DWORD(std::min<ULONGLONG>(until - now, 100)));
    }
}

bool RecordingTap::WaitForSamples(uint64_t samples, DWORD milliseconds) const {
    const ChangeWatch change{WatchFolder()};
    const ULONGLONG until = GetTickCount64() + milliseconds;
    while (Samples() < samples) {
        const ULONGLONG now = GetTickCount64();
        if (now >= until) return false;
        // Waits at most 100 ms at a time, so a missing notification only delays the next look at
        // the size.
        WaitForGrowth(change.handle, nullptr, DWORD(std::min<ULONGLONG>(until - now, 100)));
    }
    return true;
}

}  // namespace heard
