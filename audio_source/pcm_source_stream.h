#pragma once
// PcmSourceStream: the PCM filter's one output pin. It offers and accepts only
// 8000 Hz mono 16-bit PCM, asks for 16384-byte buffers, owns the jitter buffer
// that the host fills, and on its worker thread fills each media sample from
// that ring, stamps it from the byte count and marks the first sample after
// every start as a discontinuity and sync point. The pin also answers the
// platform's live-source interfaces: a host's buffer suggestion
// (buffer_negotiation.h) and the latency and stamp offset (push_source.h);
// and those of a capture pin: its category (pin_category.h) and its format
// (stream_config.h).
//
// Threads: PushSamples runs on the host's pushing thread and takes no lock.
// OnConnected, OnConnectionBroken and StartDelivery run on the graph's control
// thread with `filterLock` held by the kit; FillSample runs on the worker
// thread and takes `filterLock`, then `streamLock`. `streamLock` always comes
// after `filterLock`.
#include <windows.h>
#include <strmif.h>

#include <cstdint>
#include <memory>

#include "adaptive_delivery.h"
#include "buffer_negotiation.h"
#include "critical_section.h"
#include "media_type.h"
#include "paced_delivery.h"
#include "pcm_jitter_buffer.h"
#include "pin_category.h"
#include "push_source.h"
#include "source_stream_core.h"
#include "stream_config.h"

class SourceFilterCore;

class PcmSourceStream : public SourceStreamCore {
public:
    // Registers with `filter`. Stores E_OUTOFMEMORY through `result` when the
    // registration or the ring cannot be had; the creator discards the stream then.
    PcmSourceStream(HRESULT* result, SourceFilterCore* filter, const wchar_t* pinName);
    ~PcmSourceStream() override;

    // Host thread, no lock: hands the samples to the ring's producer side.
    // *byteCount in: bytes offered; out: bytes taken (even, possibly 0).
    // Inline: every push comes through here.
    void PushSamples(const std::int16_t* samples, std::uint32_t* byteCount) {
        if (ring) {
            ring->Write(samples, byteCount);
            if (byteCount) adaptive.OnPush(*byteCount / 2);
        } else if (byteCount) {
            *byteCount = 0;
        }
    }

    // The pin's interfaces, with IAMBufferNegotiation, IAMPushSource,
    // IAMLatency, IKsPropertySet and IAMStreamConfig.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

    // The latency that the stream adds to the audio in the mode in force, in
    // 100 ns units; IAMLatency answers it. `filterLock` held.
    REFERENCE_TIME AddedLatency() const;

    // Worker side.
    HRESULT ProposeMediaType(kit::MediaType* mt) override;
    HRESULT FillSample(IMediaSample* sample) override;
    bool AwaitDelivery() override;

    // Pin side.
    HRESULT StartDelivery() override;
    HRESULT OnConnectionBroken() override;
    HRESULT OnConnected(IPin* receivingPin) override;
    HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    // The opt-in paced mode (see paced_delivery.h); configured by the filter.
    PacedDelivery& Pacing() { return paced; }
    // The opt-in adaptive mode (see adaptive_delivery.h); configured by the filter.
    AdaptiveDelivery& Adaptive() { return adaptive; }

    // Observation for tests; only while neither a push nor a fill runs.
    const PcmJitterBuffer* Ring() const { return ring.get(); }

    static constexpr long kBufferBytes = 16384;

private:
    // The agreed format while connected, or null: the kit keeps the block,
    // and it is only meaningful when it is at least a whole WAVEFORMATEX.
    const WAVEFORMATEX* ConnectionFormat() const;
    // The ordinary fill: what the ring hands out, stamped from the byte
    // count. Both locks held.
    HRESULT ReadAndStamp(IMediaSample* sample, std::int16_t* data, const WAVEFORMATEX* format);

    kit::CriticalSection streamLock;
    REFERENCE_TIME nextStartTime = 0;
    bool sampleDelivered = false;
    // The ring has been read since the last start or connection (a live
    // mode's samples before it do not count).
    bool ringRead = false;
    std::unique_ptr<PcmJitterBuffer> ring;
    SourceFilterCore* filter = nullptr;

    PinBufferNegotiation bufferNegotiation{*this};
    StreamPushSource pushSource{*this};
    PinCategoryProperty category{*this};
    PinStreamConfig streamConfig{*this};
    PacedDelivery paced;
    AdaptiveDelivery adaptive;
};
