#include "test_signal.h"

#include <cmath>

namespace heard {

std::vector<int16_t> Sweep(uint64_t first, uint64_t count) {
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kLow = 300, kHigh = 3000, kSweepPeriod = 60, kLevelPeriod = 7.3;
    constexpr double kMid = (kLow + kHigh) / 2, kHalf = (kHigh - kLow) / 2;
    std::vector<int16_t> pcm(count);
    for (uint64_t i = 0; i < count; ++i) {
        const double t = double(first + i) / 8000.0;
        // Frequency kMid - kHalf cos(2 pi t / period), integrated in closed
        // form so that any sample can be made on its own.
        const double phase =
            2 * kPi * (kMid * t - kHalf * kSweepPeriod / (2 * kPi) * std::sin(2 * kPi * t / kSweepPeriod));
        const double level = 7000 + 3000 * std::sin(2 * kPi * t / kLevelPeriod);
        const long v = std::lround(level * std::sin(phase));
        pcm[i] = int16_t(v == 0 ? 1 : v);
    }
    return pcm;
}

}  // namespace heard
