#pragma once
// StreamPushSource: the output pin's IAMPushSource (with IAMLatency), by
// which the graph and the host learn the latency the stream adds and set the
// offset of its time stamps. The latency is the stream's own answer for the
// mode in force (PcmSourceStream::AddedLatency); this class keeps the offset
// and checks what is asked against what the jitter buffer can hold.
//
// Threads: the COM methods run on any host or graph thread and take
// `filterLock`; StreamOffset is read with it held (at the start of delivery).
// IUnknown goes to the pin.
#include <windows.h>
#include <strmif.h>

class PcmSourceStream;

class StreamPushSource : public IAMPushSource {
public:
    explicit StreamPushSource(PcmSourceStream& stream)
        : stream_(stream) {}
    StreamPushSource(const StreamPushSource&) = delete;
    StreamPushSource& operator=(const StreamPushSource&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IAMLatency: PcmSourceStream::AddedLatency.
    HRESULT STDMETHODCALLTYPE GetLatency(REFERENCE_TIME* latency) override;
    // IAMPushSource. The flags are fixed: setting others is E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE GetPushSourceFlags(ULONG* flags) override;
    HRESULT STDMETHODCALLTYPE SetPushSourceFlags(ULONG flags) override;
    // Applies from the next start of delivery. S_FALSE above the maximum
    // (kept all the same), E_INVALIDARG below 0.
    HRESULT STDMETHODCALLTYPE SetStreamOffset(REFERENCE_TIME offset) override;
    HRESULT STDMETHODCALLTYPE GetStreamOffset(REFERENCE_TIME* offset) override;
    // What the jitter buffer holds beyond the latency the stream adds.
    HRESULT STDMETHODCALLTYPE GetMaxStreamOffset(REFERENCE_TIME* offset) override;
    // The ring's size is fixed: S_FALSE above what it holds, E_INVALIDARG below 0.
    HRESULT STDMETHODCALLTYPE SetMaxStreamOffset(REFERENCE_TIME offset) override;

    // `filterLock` held.
    REFERENCE_TIME StreamOffset() const { return offset_; }

private:
    REFERENCE_TIME MaxOffset() const;

    PcmSourceStream& stream_;
    REFERENCE_TIME offset_ = 0;
};
