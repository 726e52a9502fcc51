#include "dsound_floor.h"

#include <mmsystem.h>
#include <dsound.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "com_ptr.h"
#include "host_clock.h"

namespace {

constexpr DWORD kBufferBytes = 3200;  // 200 ms: room for the 60 ms ahead and the silence after it
constexpr DWORD kLeastAhead = 640, kMostAhead = 960;  // 40 and 60 ms
constexpr DWORD kSilenceAfter = 960;  // 60 ms
constexpr double kPoll = 0.005;

// The looping buffer, with positions counted from its start without wrapping:
// the play cursor is followed every few ms, far more often than it can go
// round once.
class LoopingBuffer {
public:
    bool Create(std::string& error) {
        HRESULT hr = DirectSoundCreate8(nullptr, device_.Put(), nullptr);
        if (FAILED(hr)) return Failed("DirectSoundCreate8", hr, error);
        if (FAILED(hr = device_->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY)))
            return Failed("SetCooperativeLevel", hr, error);
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
        desc.dwBufferBytes = kBufferBytes;
        desc.lpwfxFormat = &format;
        if (FAILED(hr = device_->CreateSoundBuffer(&desc, buffer_.Put(), nullptr)))
            return Failed("CreateSoundBuffer", hr, error);
        Write(0, nullptr, kBufferBytes);  // silence throughout
        if (FAILED(hr = buffer_->Play(0, 0, DSBPLAY_LOOPING))) return Failed("Play", hr, error);
        return true;
    }
    ~LoopingBuffer() {
        if (buffer_) buffer_->Stop();
    }

    // Bytes played since Play, unwrapped.
    ULONGLONG Played() {
        DWORD play = 0, write = 0;
        if (SUCCEEDED(buffer_->GetCurrentPosition(&play, &write))) {
            played_ += (play + kBufferBytes - lastPlay_) % kBufferBytes;
            lastPlay_ = play;
        }
        return played_;
    }

    // Writes `bytes` at the unwrapped position `at` (null data: silence).
    void Write(ULONGLONG at, const void* data, DWORD bytes) {
        void *first = nullptr, *second = nullptr;
        DWORD firstBytes = 0, secondBytes = 0;
        if (FAILED(buffer_->Lock(DWORD(at % kBufferBytes), bytes, &first, &firstBytes, &second, &secondBytes,
                                 0)))
            return;
        const auto* source = static_cast<const BYTE*>(data);
        if (source) {
            std::memcpy(first, source, firstBytes);
            if (second) std::memcpy(second, source + firstBytes, secondBytes);
        } else {
            std::memset(first, 0, firstBytes);
            if (second) std::memset(second, 0, secondBytes);
        }
        buffer_->Unlock(first, firstBytes, second, secondBytes);
    }

private:
    static bool Failed(const char* what, HRESULT hr, std::string& error) {
        char text[96];
        std::snprintf(text, sizeof text, "%s failed (0x%08lX)", what, static_cast<unsigned long>(hr));
        error = text;
        return false;
    }

    kit::ComPtr<IDirectSound8> device_;
    kit::ComPtr<IDirectSoundBuffer> buffer_;
    ULONGLONG played_ = 0;
    DWORD lastPlay_ = 0;
};

}  // namespace

bool PlayThroughDirectSound(const std::vector<int16_t>& audio, const std::vector<Packet>& packets,
                            LARGE_INTEGER origin, const LastHeard& lastHeard, FloorRun& run,
                            std::string& error) {
    LoopingBuffer buffer;
    if (!buffer.Create(error)) return false;
    heard::Pacer pacer(origin);
    std::deque<int16_t> waiting;  // arrived, not yet written
    ULONGLONG written = buffer.Played() + kLeastAhead;  // where the next sample goes
    // Writes what has arrived while less than the most is ahead of the
    // play cursor; after a gap (the cursor passed what was written) the next
    // audio goes the least ahead of it. Then silence after it.
    auto pump = [&] {
        const ULONGLONG played = buffer.Played();
        if (written < played) written = played + kLeastAhead;
        while (!waiting.empty() && written < played + kMostAhead) {
            const DWORD bytes =
                DWORD(std::min<ULONGLONG>(played + kMostAhead - written, waiting.size() * 2)) & ~1u;
            std::vector<int16_t> chunk(waiting.begin(), waiting.begin() + bytes / 2);
            waiting.erase(waiting.begin(), waiting.begin() + bytes / 2);
            buffer.Write(written, chunk.data(), bytes);
            run.written.insert(run.written.end(), chunk.begin(), chunk.end());
            written += bytes;
        }
        buffer.Write(written, nullptr, kSilenceAfter);
    };
    for (const Packet& p : packets) {
        while (heard::SecondsSince(origin) + kPoll < p.arrivalSeconds) {
            pacer.WaitUntil(heard::SecondsSince(origin) + kPoll);
            pump();
        }
        pacer.WaitUntil(p.arrivalSeconds);
        const double at = heard::SecondsSince(origin);
        waiting.insert(waiting.end(), audio.begin() + p.firstSample,
                       audio.begin() + p.firstSample + p.sampleCount);
        run.pushes.push_back({at, p.sampleCount, p.sampleCount, double(p.firstSample) / 8000.0});
        pump();
    }
    // The pump writes what still waits and keeps silence ahead of the
    // cursor; the audio has left the host once the cursor has passed it.
    run.lastHeard = PlayOnUntilHeard(origin, lastHeard, [&] {
        pacer.WaitUntil(heard::SecondsSince(origin) + kPoll);
        pump();
        return waiting.empty() && buffer.Played() >= written;
    });
    return true;
}
