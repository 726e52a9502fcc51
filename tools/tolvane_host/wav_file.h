#pragma once
// Reads and writes 16-bit PCM WAV files. Any thread; no shared state.
#include <cstdint>
#include <string>
#include <vector>

struct PcmAudio {
    uint32_t sampleRate = 8000;
    uint16_t channels = 1;
    std::vector<int16_t> samples;  // interleaved when channels > 1
};

// Returns false (with a reason in error) for a file that is not 16-bit PCM WAV.
bool ReadWav(const std::string& path, PcmAudio& audio, std::string& error);
bool WriteWav(const std::string& path, const PcmAudio& audio);
