#include "wav_file.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

uint32_t Le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }

void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put16(unsigned char* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

}  // namespace

bool ReadWav(const std::string& path, PcmAudio& audio, std::string& error) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        error = path + ": cannot open it";
        return false;
    }
    unsigned char riff[12];
    if (std::fread(riff, 1, 12, f.get()) != 12 || std::memcmp(riff, "RIFF", 4) ||
        std::memcmp(riff + 8, "WAVE", 4)) {
        error = path + ": not a RIFF/WAVE file";
        return false;
    }
    bool haveFormat = false;
    unsigned char header[8];
    while (std::fread(header, 1, 8, f.get()) == 8) {
        uint32_t size = Le32(header + 4);
        if (!std::memcmp(header, "fmt ", 4)) {
            unsigned char fmt[16];
            if (size < 16 || std::fread(fmt, 1, 16, f.get()) != 16) {
                error = path + ": short fmt chunk";
                return false;
            }
            if (Le16(fmt) != 1 || Le16(fmt + 14) != 16) {
                error = path + ": only 16-bit PCM is supported";
                return false;
            }
            audio.channels = Le16(fmt + 2);
            audio.sampleRate = Le32(fmt + 4);
            haveFormat = true;
            std::fseek(f.get(), long(size - 16 + (size & 1)), SEEK_CUR);
        } else if (!std::memcmp(header, "data", 4)) {
            if (!haveFormat) {
                error = path + ": data before fmt";
                return false;
            }
            audio.samples.resize(size / 2);
            const size_t got = std::fread(audio.samples.data(), 2, audio.samples.size(), f.get());
            if (got < audio.samples.size()) {
                const size_t channels = audio.channels ? audio.channels : 1;
                error = path + ": its header promises " + std::to_string(audio.samples.size() / channels) +
                    " frames but it holds " + std::to_string(got / channels) +
                    "; a complete file is accepted";
                return false;
            }
            return true;
        } else {
            std::fseek(f.get(), long(size + (size & 1)), SEEK_CUR);
        }
    }
    error = path + ": no data chunk";
    return false;
}

bool WriteWav(const std::string& path, const PcmAudio& audio) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) return false;
    const uint32_t dataBytes = uint32_t(audio.samples.size() * 2);
    unsigned char h[44];
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);
    Put16(h + 22, audio.channels);
    Put32(h + 24, audio.sampleRate);
    Put32(h + 28, audio.sampleRate * audio.channels * 2);
    Put16(h + 32, uint16_t(audio.channels * 2));
    Put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, dataBytes);
    return std::fwrite(h, 1, 44, f.get()) == 44 &&
        std::fwrite(audio.samples.data(), 2, audio.samples.size(), f.get()) == audio.samples.size();
}
