#include "test_signal.h"

#include <cmath>

namespace heard {

namespace {

// The signature's value at sample n: a counter-based hash (splitmix64), so
// that any sample is made on its own, uniform in [-1, 1].
double Signature(uint64_t n) {
    uint64_t z = n + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return double(z >> 11) / double(1ull << 53) * 2 - 1;
}

}  // namespace

std::vector<int16_t> Sweep(uint64_t first, uint64_t count) {
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kLow = 300, kHigh = 3000, kSweepPeriod = 60, kLevelPeriod = 7.3;
    constexpr double kMid = (kLow + kHigh) / 2, kHalf = (kHigh - kLow) / 2;
    // The signature's share: uniform within +-0.4 of the sweep's level, so
    // about 10 dB below the sweep, enough that a piece found a period of
    // the tone away correlates at most about 0.92 (test_signal.h).
    constexpr double kSignature = 0.4;
    std::vector<int16_t> pcm(count);
    for (uint64_t i = 0; i < count; ++i) {
        const double t = double(first + i) / 8000.0;
        // Frequency kMid - kHalf cos(2 pi t / period), integrated in closed
        // form so that any sample can be made on its own.
        const double phase =
            2 * kPi * (kMid * t - kHalf * kSweepPeriod / (2 * kPi) * std::sin(2 * kPi * t / kSweepPeriod));
        const double level = 7000 + 3000 * std::sin(2 * kPi * t / kLevelPeriod);
        const long v = std::lround(level * (std::sin(phase) + kSignature * Signature(first + i)));
        pcm[i] = int16_t(v == 0 ? 1 : v);
    }
    return pcm;
}

}  // namespace heard
