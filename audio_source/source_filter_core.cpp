#include "source_filter_core.h"

#include <climits>
#include <cwctype>

#include "com_ptr.h"
#include "source_stream_core.h"

namespace {

// Decimal value of a pin id: leading blanks, an optional sign, the digits up
// to the first other character; no digits give 0. Saturates instead of
// overflowing, which names no pin either way.
long long ParsePinNumber(const wchar_t* text) {
    while (*text && std::iswspace(*text)) ++text;
    bool negative = false;
    if (*text == L'+' || *text == L'-') negative = *text++ == L'-';
    long long value = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text) {
        if (value < LLONG_MAX / 10) value = value * 10 + (*text - L'0');
    }
    return negative ? -value : value;
}

}  // namespace

SourceFilterCore::SourceFilterCore(IUnknown* owner, CLSID clsid, HRESULT* result)
    : kit::BaseFilter(owner, &filterLock, clsid) {
    if (!stopEvent && result) *result = E_FAIL;
}

SourceFilterCore::~SourceFilterCore() {
    // Each stream takes itself out of the registry in its destructor, so the
    // count is read again on every pass: last-registered first.
    while (streamCount != 0) delete streams[streamCount - 1];
}

HRESULT STDMETHODCALLTYPE SourceFilterCore::Stop() {
    // First of all, so that a stream waiting to change its connection gives up.
    stopEvent.Set();
    const HRESULT result = kit::BaseFilter::Stop();
    const bool left = StopWorkers();
    if (FAILED(result)) return result;
    return left ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE SourceFilterCore::GetState(DWORD timeout, FILTER_STATE* state) {
    const HRESULT hr = kit::BaseFilter::GetState(timeout, state);
    if (hr != S_OK || *state != State_Stopped) return hr;
    // Not waited for: the graph may ask on the very thread that is leaving,
    // or while a host's callback holds it for as long as it likes.
    return AnyWorkerStillLeaving() ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

bool SourceFilterCore::AnyWorkerStillLeaving() {
    for (int i = 0; i < GetStreamCount(); ++i) {
        auto* stream = static_cast<SourceStreamCore*>(GetStream(i));
        if (stream && stream->StillLeaving()) return true;
    }
    return false;
}

bool SourceFilterCore::OnFinalRelease() {
    // Nothing may run on the streams once they are deleted: a worker that is
    // still leaving deletes the filter itself when it has left.
    Stop();
    for (int i = 0; i < GetStreamCount(); ++i) {
        auto* stream = static_cast<SourceStreamCore*>(GetStream(i));
        if (stream && stream->HandOwnerToLeavingWorker()) return false;
    }
    return true;
}

bool SourceFilterCore::StopWorkers() {
    // `streamsLock` is held only for each lookup, never while a worker is
    // waited for, so that pushes, pin lookups and ids keep being answered;
    // the registry changes only while streams are built or destroyed, so a
    // stream found here stays. Failures are not needed: a worker that
    // cannot be commanded has ended, or is ended by the next Stop.
    for (int i = 0; i < GetStreamCount(); ++i) {
        auto* stream = static_cast<SourceStreamCore*>(GetStream(i));
        if (!stream) continue;
        // Its own worker cannot wait for itself: it leaves on its own.
        if (stream->IsWorkerThread()) stream->LeaveFromWorkerThread();
        else if (stream->WorkerExists()) stream->StopWorker();
    }
    return !AnyWorkerStillLeaving();
}

HRESULT STDMETHODCALLTYPE SourceFilterCore::Pause() {
    stopEvent.Reset();
    return kit::BaseFilter::Pause();
}

HRESULT STDMETHODCALLTYPE SourceFilterCore::FindPin(LPCWSTR id, IPin** pin) {
    kit::ScopedLock<kit::CriticalSection> hold(streamsLock);
    if (!pin) return E_POINTER;
    if (!id) {
        *pin = nullptr;
        return E_POINTER;
    }
    const long long number = ParsePinNumber(id);
    kit::DynamicOutputPin* stream = nullptr;
    if (number >= INT_MIN + 1LL && number <= INT_MAX) stream = GetStream(static_cast<int>(number - 1));
    kit::ComPtr<IPin>(stream).CopyTo(pin);
    return stream ? S_OK : VFW_E_NOT_FOUND;
}

void SourceFilterCore::HandConfigToStreams(IGraphConfig* graphConfig, HANDLE event) {
    for (int i = 0; i < GetStreamCount(); ++i) {
        if (kit::DynamicOutputPin* pin = GetStream(i)) pin->SetConfigInfo(graphConfig, event);
    }
}

HRESULT STDMETHODCALLTYPE SourceFilterCore::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    kit::ScopedLock<kit::CriticalSection> hold(filterLock);
    if (graph) {
        kit::ComPtr<IGraphConfig> graphConfig;
        HRESULT hr = graph->QueryInterface(IID_IGraphConfig, graphConfig.PutVoid());
        if (FAILED(hr)) return hr;
        if (!graphConfig) return E_NOINTERFACE;
        hr = kit::BaseFilter::JoinFilterGraph(graph, name);
        if (FAILED(hr)) return hr;
        // The pins keep the pointer without a reference; it stays valid while
        // we are a member of the graph.
        HandConfigToStreams(graphConfig.Get(), stopEvent.Handle());
        return S_OK;
    }
    const HRESULT hr = kit::BaseFilter::JoinFilterGraph(nullptr, name);
    if (FAILED(hr)) return hr;
    HandConfigToStreams(nullptr, nullptr);
    return S_OK;
}
