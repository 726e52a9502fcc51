#include "waveout_floor.h"

#include <mmsystem.h>

#include <array>
#include <cstring>

#include "event.h"
#include "host_clock.h"

namespace {

constexpr uint32_t kBufferSamples = 160;  // 20 ms
constexpr size_t kBuffers = 4;

// The open device; every buffer is unprepared and the device closed on exit.
class WaveOut {
public:
    ~WaveOut() {
        if (!device_) return;
        waveOutReset(device_);
        for (WAVEHDR& h : headers_)
            if (h.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(device_, &h, sizeof h);
        waveOutClose(device_);
    }

    MMRESULT Open(HANDLE event) {
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
        MMRESULT r = waveOutOpen(&device_, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(event), 0,
                                 CALLBACK_EVENT);
        if (r != MMSYSERR_NOERROR) {
            device_ = nullptr;
            return r;
        }
        for (size_t i = 0; i < kBuffers; ++i) {
            headers_[i] = WAVEHDR{};
            headers_[i].lpData = reinterpret_cast<LPSTR>(samples_[i].data());
            headers_[i].dwBufferLength = kBufferSamples * 2;
            if ((r = waveOutPrepareHeader(device_, &headers_[i], sizeof(WAVEHDR))) != MMSYSERR_NOERROR)
                return r;
            headers_[i].dwFlags |= WHDR_DONE;  // free to fill
        }
        return MMSYSERR_NOERROR;
    }

    // A buffer that has played (or was never written), or null.
    WAVEHDR* Free() {
        for (WAVEHDR& h : headers_)
            if (h.dwFlags & WHDR_DONE) return &h;
        return nullptr;
    }
    bool AllDone() const {
        for (const WAVEHDR& h : headers_)
            if (!(h.dwFlags & WHDR_DONE)) return false;
        return true;
    }
    MMRESULT Write(WAVEHDR* h, const int16_t* data, uint32_t count) {
        std::memcpy(h->lpData, data, count * 2);
        h->dwBufferLength = count * 2;
        h->dwFlags &= ~WHDR_DONE;
        return waveOutWrite(device_, h, sizeof(WAVEHDR));
    }

private:
    HWAVEOUT device_ = nullptr;
    std::array<WAVEHDR, kBuffers> headers_{};
    std::array<std::array<int16_t, kBufferSamples>, kBuffers> samples_{};
};

}  // namespace

bool PlayThroughWaveOut(const std::vector<int16_t>& audio, const std::vector<Packet>& packets,
                        LARGE_INTEGER origin, const LastHeard& lastHeard, FloorRun& run,
                        std::string& error) {
    kit::Event done{false};  // set by the device whenever a buffer has played
    WaveOut device;
    if (const MMRESULT r = device.Open(done.Handle())) {
        error = "waveOutOpen failed (MMRESULT " + std::to_string(r) + ")";
        return false;
    }
    heard::Pacer pacer(origin);
    for (const Packet& p : packets) {
        pacer.WaitUntil(p.arrivalSeconds);
        const double at = heard::SecondsSince(origin);
        for (uint32_t first = 0; first < p.sampleCount; first += kBufferSamples) {
            WAVEHDR* h = nullptr;
            while (!(h = device.Free())) done.Wait(1000);
            const uint32_t count = std::min(kBufferSamples, p.sampleCount - first);
            device.Write(h, &audio[p.firstSample + first], count);
            run.written.insert(run.written.end(), audio.begin() + p.firstSample + first,
                               audio.begin() + p.firstSample + first + count);
        }
        run.pushes.push_back({at, p.sampleCount, p.sampleCount, double(p.firstSample) / 8000.0});
    }
    const std::array<int16_t, kBufferSamples> silence{};
    run.lastHeard = PlayOnUntilHeard(origin, lastHeard, [&] {
        while (WAVEHDR* h = device.Free()) device.Write(h, silence.data(), kBufferSamples);
        done.Wait(50);
        return true;  // every sample went to the device as it arrived
    });
    return true;
}

bool PlayOnUntilHeard(LARGE_INTEGER origin, const LastHeard& lastHeard, const std::function<bool()>& playOn) {
    const double last = heard::SecondsSince(origin);
    for (double asked = last;;) {
        const bool allOut = playOn();
        const double now = heard::SecondsSince(origin);
        if (now >= last + 10) return false;
        if (allOut && now >= asked + 0.05) {
            if (lastHeard()) return true;
            asked = now;
        }
    }
}
