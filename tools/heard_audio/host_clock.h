#pragma once
// Seconds on the host's high-resolution clock since an origin taken with
// QueryPerformanceCounter: the time axis that pushes, deliveries and the
// recording are laid on. Any thread.
#include <windows.h>

namespace heard {

inline double SecondsSince(LARGE_INTEGER origin) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - origin.QuadPart) / double(frequency.QuadPart);
}

}  // namespace heard
