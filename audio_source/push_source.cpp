#include "push_source.h"

#include "critical_section.h"
#include "pcm_source_stream.h"
#include "tolvane.h"

namespace {

// The ring holds one second of the stream's format: a slot per sample of a
// second, and one more that stays empty.
constexpr REFERENCE_TIME kRingTime = 10000000;

}  // namespace

HRESULT STDMETHODCALLTYPE StreamPushSource::QueryInterface(REFIID iid, void** out) {
    return static_cast<IPin*>(&stream_)->QueryInterface(iid, out);
}

ULONG STDMETHODCALLTYPE StreamPushSource::AddRef() { return static_cast<IPin*>(&stream_)->AddRef(); }

ULONG STDMETHODCALLTYPE StreamPushSource::Release() { return static_cast<IPin*>(&stream_)->Release(); }

HRESULT STDMETHODCALLTYPE StreamPushSource::GetLatency(REFERENCE_TIME* latency) {
    if (!latency) return E_POINTER;
    kit::ScopedLock<kit::CriticalSection> hold(*stream_.PinLock());
    *latency = stream_.AddedLatency();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamPushSource::GetPushSourceFlags(ULONG* flags) {
    if (!flags) return E_POINTER;
    // Live, and no rate matching of its own: the renderer may match rates.
    *flags = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamPushSource::SetPushSourceFlags(ULONG flags) {
    return flags == 0 ? S_OK : E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE StreamPushSource::SetStreamOffset(REFERENCE_TIME offset) {
    // Beyond the largest offset the stamps built on it could overflow.
    if (offset < 0 || offset > TOLVANE_MAX_STREAM_OFFSET) return E_INVALIDARG;
    kit::ScopedLock<kit::CriticalSection> hold(*stream_.PinLock());
    offset_ = offset;
    return offset > MaxOffset() ? S_FALSE : S_OK;
}

HRESULT STDMETHODCALLTYPE StreamPushSource::GetStreamOffset(REFERENCE_TIME* offset) {
    if (!offset) return E_POINTER;
    kit::ScopedLock<kit::CriticalSection> hold(*stream_.PinLock());
    *offset = offset_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamPushSource::GetMaxStreamOffset(REFERENCE_TIME* offset) {
    if (!offset) return E_POINTER;
    kit::ScopedLock<kit::CriticalSection> hold(*stream_.PinLock());
    *offset = MaxOffset();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamPushSource::SetMaxStreamOffset(REFERENCE_TIME offset) {
    if (offset < 0) return E_INVALIDARG;
    kit::ScopedLock<kit::CriticalSection> hold(*stream_.PinLock());
    return offset > MaxOffset() ? S_FALSE : S_OK;
}

REFERENCE_TIME StreamPushSource::MaxOffset() const {
    // A later stamp keeps audio that much longer in the path; the ring must
    // hold it on top of the backlog that the stream keeps anyway.
    const REFERENCE_TIME room = kRingTime - stream_.AddedLatency();
    return room > 0 ? room : 0;
}
