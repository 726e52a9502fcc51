#pragma once
// A PCM wave format record and the caption every shown error must carry, for
// the jitter buffer tests and the fuzzer (no test framework here, so the
// fuzzer can use it too).
#include <cstdint>

#include "wave_format.h"

namespace ring_test {

// Written out rather than taken from the filter, so that a changed caption fails.
inline constexpr char kExpectedCaption[] = "Orm Audio filter error";

inline WAVEFORMATEX Format(std::uint32_t rate = 8000, std::uint16_t bits = 16, std::uint16_t channels = 1) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    return format;
}

}  // namespace ring_test
