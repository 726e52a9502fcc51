#include "pcm_source_filter.h"

#include <cstdint>
#include <new>
#include <type_traits>

#include "module_entry.h"
#include "pcm_source_stream.h"

static_assert(std::is_same<SHORT, std::int16_t>::value, "pushed samples go to the ring unchanged");
static_assert(sizeof(ULONG) == sizeof(std::uint32_t), "byte counts are 32-bit");

kit::INonDelegatingUnknown* PcmSourceFilter::CreateInstance(IUnknown* outer, HRESULT* hr) {
    auto* filter = new (std::nothrow) PcmSourceFilter(outer, hr);
    if (!filter) {
        if (hr) *hr = E_OUTOFMEMORY;
        return nullptr;
    }
    // Returned whatever the constructor stored: the caller checks hr.
    return static_cast<kit::INonDelegatingUnknown*>(filter);
}

PcmSourceFilter::PcmSourceFilter(IUnknown* outer, HRESULT* hr)
    : SourceFilterCore(outer, CLSID_PcmSourceFilter, hr) {
    // The stream registers itself (and is then deleted with the filter). Its
    // own failures go to a code of its own, so that one stored by the base
    // stands and a stream that never made it into the registry is not lost.
    HRESULT streamResult = S_OK;
    auto* stream = new (std::nothrow) PcmSourceStream(&streamResult, this, PcmSourceFilterName);
    if (!stream) streamResult = E_OUTOFMEMORY;
    else if (FAILED(streamResult) && FindStreamNumber(static_cast<IPin*>(stream)) < 0) delete stream;
    if (FAILED(streamResult) && hr) *hr = streamResult;
}

PcmSourceFilter::~PcmSourceFilter() = default;

HRESULT STDMETHODCALLTYPE PcmSourceFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IPcmStreamPush)) return GetInterface(static_cast<IPcmStreamPush*>(this), out);
    if (IsEqualIID(iid, IID_IAMFilterMiscFlags))
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), out);
    if (IsEqualIID(iid, IID_IPcmPacedDelivery))
        return GetInterface(static_cast<IPcmPacedDelivery*>(this), out);
    if (IsEqualIID(iid, IID_IPcmAdaptiveDelivery))
        return GetInterface(static_cast<IPcmAdaptiveDelivery*>(this), out);
    return SourceFilterCore::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE PcmSourceFilter::PushPcm(LONG streamIndex, const SHORT* pcmData, ULONG* byteCount) {
    if (!byteCount) return E_POINTER;
    if (!pcmData) {
        *byteCount = 0;
        return E_POINTER;
    }
    // The registry changes only while the filter is built and destroyed,
    // never while a host can call here, so the count and the array are read
    // without streamsLock: a push waits for nothing.
    if (streamIndex < 0 || streamIndex >= streamCount) {
        *byteCount = 0;
        return S_OK;
    }
    auto* stream = static_cast<PcmSourceStream*>(streams[streamIndex]);
    std::uint32_t bytes = *byteCount;
    stream->PushSamples(pcmData, &bytes);
    *byteCount = bytes;
    return S_OK;
}

ULONG STDMETHODCALLTYPE PcmSourceFilter::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }
PcmSourceStream* PcmSourceFilter::Stream() {
    return streamCount > 0 ? static_cast<PcmSourceStream*>(streams[0]) : nullptr;
}

HRESULT STDMETHODCALLTYPE PcmSourceFilter::SetPacing(BOOL enable, LONG targetMilliseconds) {
    kit::ScopedLock<kit::CriticalSection> hold(filterLock);
    PcmSourceStream* stream = Stream();
    if (!stream) return E_UNEXPECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    const HRESULT hr = stream->Pacing().Configure(enable != FALSE, targetMilliseconds);
    if (SUCCEEDED(hr) && enable) stream->Adaptive().Configure(false, 0, 0);
    return hr;
}

HRESULT STDMETHODCALLTYPE PcmSourceFilter::GetPacing(PcmPacingStatus* status) {
    if (!status) return E_POINTER;
    PcmSourceStream* stream = Stream();
    if (!stream) return E_UNEXPECTED;
    stream->Pacing().Status(status);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PcmSourceFilter::SetAdaptive(BOOL enable, LONG minMilliseconds,
                                                       LONG maxMilliseconds) {
    kit::ScopedLock<kit::CriticalSection> hold(filterLock);
    PcmSourceStream* stream = Stream();
    if (!stream) return E_UNEXPECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    const HRESULT hr = stream->Adaptive().Configure(enable != FALSE, minMilliseconds, maxMilliseconds);
    if (SUCCEEDED(hr) && enable) stream->Pacing().Configure(false, 0);
    return hr;
}

HRESULT STDMETHODCALLTYPE PcmSourceFilter::GetAdaptive(PcmAdaptiveStatus* status) {
    if (!status) return E_POINTER;
    PcmSourceStream* stream = Stream();
    if (!stream) return E_UNEXPECTED;
    stream->Adaptive().Status(status);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PcmSourceFilter::Run(REFERENCE_TIME start) {
    const HRESULT hr = SourceFilterCore::Run(start);
    if (PcmSourceStream* stream = Stream()) {
        stream->Pacing().Wake();
        stream->Adaptive().Wake();
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE PcmSourceFilter::SetSyncSource(IReferenceClock* clock) {
    // One step with the state: a Pause cannot begin a session in between.
    kit::ScopedLock<kit::CriticalSection> hold(filterLock);
    const HRESULT hr = SourceFilterCore::SetSyncSource(clock);
    if (PcmSourceStream* stream = Stream()) {
        stream->Pacing().SyncSourceChanged(clock != nullptr, IsStopped());
        stream->Adaptive().SyncSourceChanged(clock != nullptr, IsStopped());
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE PcmSourceFilter::Pause() {
    const HRESULT hr = SourceFilterCore::Pause();
    if (PcmSourceStream* stream = Stream()) {
        stream->Pacing().Wake();
        stream->Adaptive().Wake();
    }
    return hr;
}
