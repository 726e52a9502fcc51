#pragma once
// The generated audio of the host program, the tests and the soak bench: a
// slow sweep (300 Hz to 3 kHz and back once a minute) under a slowly varying
// level, with a noise signature added (white, about 10 dB below the sweep). Any 20 ms of a slow sweep is nearly a tone and so resembles
// itself a period of the tone away, and the stretch a few tenths of a
// second away; the signature differs everywhere, so that a piece is found
// in one place of a recording only, by exact match and by cross-correlation
// alike, even when the recording was resampled. It is never exactly 0, so
// that inserted silence is told apart from audio. Pure function; any thread.
#include <cstdint>
#include <vector>

namespace heard {

// Samples first .. first + count - 1 of the signal, 8000 Hz.
std::vector<int16_t> Sweep(uint64_t first, uint64_t count);

}  // namespace heard
