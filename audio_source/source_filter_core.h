#pragma once
// SourceFilterCore: the framework filter of a push-style source. It owns the
// output streams (each an output pin with its own worker thread), hands out
// pins by position and by their one-based id, gives every stream the graph's
// IGraphConfig and the stop event on join, signals the stop event and ends
// every worker on Stop and on its last release, and resets the event on Pause.
//
// Threads: the graph's threads (state changes, FindPin, EnumPins, joins), the
// host's pushing thread (GetStreamCount), the streams' worker threads (only
// `filterLock`). Locks: see filter_registry.h. Stop and the last release may
// also come on a worker thread, from a host's downstream callback: that
// worker is told to leave and ends by itself (see source_stream_core.h), and
// a last release there leaves the filter's deletion to it.
#include <windows.h>
#include <strmif.h>

#include "base_filter.h"
#include "critical_section.h"
#include "dynamic_output_pin.h"
#include "event.h"
#include "filter_registry.h"

class SourceStreamCore;

class SourceFilterCore : public kit::BaseFilter {
public:
    // `result` may be null; only E_FAIL (no stop event) is ever stored.
    SourceFilterCore(IUnknown* owner, CLSID clsid, HRESULT* result);
    // Deletes the streams last-registered first, then the locks and the event.
    ~SourceFilterCore() override;

    // --- Stream registry (filter_registry.cpp) ---
    // S_OK, or E_OUTOFMEMORY with the registry unchanged.
    HRESULT AddStream(SourceStreamCore* stream);
    // S_OK, or S_FALSE when the stream is not registered.
    HRESULT RemoveStream(SourceStreamCore* stream);
    // Zero-based position of the stream whose IPin is `pin`, or -1.
    int FindStreamNumber(IPin* pin);
    int GetStreamCount() override;
    // The stream at `position` as its kit pin, or null; no reference added.
    kit::DynamicOutputPin* GetStream(int position) override;

    // IMediaFilter / IBaseFilter. Stop waits for the workers without holding
    // any of the filter's locks. On a worker thread it stops the filter at
    // once all the same, and that worker, which cannot be waited for there,
    // leaves as soon as its delivery returns. S_FALSE while a worker told to
    // leave is still running (a host's callback holds it), after at most
    // SourceStreamCore::kStopWait; GetState then says
    // VFW_S_STATE_INTERMEDIATE until it has left.
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD timeout, FILTER_STATE* state) override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    // Parses the id as a decimal number n and answers the pin at n - 1.
    // E_POINTER for a null output pointer or a null id.
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
    // Refuses a graph without IGraphConfig (the filter stays outside).
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

    HANDLE StopEventHandle() const { return stopEvent.Handle(); }
    // Whether the registry holds array storage (it is freed with the last stream).
    bool HasStreamStorage() const { return streams != nullptr; }

protected:
    // Stops and joins the workers before the streams go; false when a worker
    // still leaving (this thread's own, or one past its bound) deletes the
    // filter as it ends.
    bool OnFinalRelease() override;
    // True when every worker has left.
    bool StopWorkers();
    bool AnyWorkerStillLeaving();
    // Gives every stream's pin the configuration interface and the stop event.
    void HandConfigToStreams(IGraphConfig* graphConfig, HANDLE event);

    // Field order is part of the design: the event, then the registry, then
    // the locks, so that teardown runs filterLock, streamsLock, array, event.
    kit::Event stopEvent{true, false};
    int streamCount = 0;
    SourceStreamCore** streams = nullptr;
    kit::CriticalSection streamsLock;

public:
    // The filter's state lock: the base filter's and every pin's lock, and the
    // first lock of every fill.
    kit::CriticalSection filterLock;
};
