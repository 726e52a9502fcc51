#pragma once
// Seconds on the host's high-resolution clock since an origin taken with
// QueryPerformanceCounter: the time axis that pushes, deliveries and the
// recording are laid on. Any thread.
#include <windows.h>

#include "handle.h"

namespace heard {

inline double SecondsSince(LARGE_INTEGER origin) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - origin.QuadPart) / double(frequency.QuadPart);
}

// An origin `seconds` from now on that axis: a run whose graph starts
// before its first push puts time 0 at that push.
inline LARGE_INTEGER OriginIn(double seconds) {
    LARGE_INTEGER origin, frequency;
    QueryPerformanceCounter(&origin);
    QueryPerformanceFrequency(&frequency);
    origin.QuadPart += static_cast<LONGLONG>(seconds * double(frequency.QuadPart));
    return origin;
}

// Sleeps until a time on that axis on a waitable timer, so that a thread
// that paces pushes costs nothing between them (no spinning for the last
// millisecond). The thread that owns it.
class Pacer {
public:
    explicit Pacer(LARGE_INTEGER origin)
        : origin_(origin),
          timer_(CreateWaitableTimerW(nullptr, TRUE, nullptr)) {}

    void WaitUntil(double seconds) {
        const double left = seconds - SecondsSince(origin_);
        if (left <= 0) return;
        LARGE_INTEGER due;
        due.QuadPart = -LONGLONG(left * 1e7);  // relative, in 100 ns
        if (timer_ && SetWaitableTimer(timer_.Get(), &due, 0, nullptr, nullptr, FALSE))
            WaitForSingleObject(timer_.Get(), INFINITE);
        else Sleep(DWORD(left * 1000) + 1);
    }

private:
    LARGE_INTEGER origin_;
    kit::UniqueHandle timer_;
};

}  // namespace heard
