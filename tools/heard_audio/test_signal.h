#pragma once
// The generated audio of the host program, the tests and the soak bench: a
// slow sweep (300 Hz to 3 kHz and back once a minute) under a slowly varying
// level, so that any stretch of a few milliseconds is found in one place of
// a recording only. It is never exactly 0, so that inserted silence is told
// apart from audio. Pure function; any thread.
#include <cstdint>
#include <vector>

namespace heard {

// Samples first .. first + count - 1 of the sweep, 8000 Hz.
std::vector<int16_t> Sweep(uint64_t first, uint64_t count);

}  // namespace heard
