/*
 * Implements the state, clock, pin lookup and graph membership that a DirectShow filter shares
 * with others of its kind, leaving the pins themselves to the derived class. The graph joins the
 * filter, sets a clock, then drives it through Pause, Run and Stop; leaving the stopped state
 * activates the connected pins, and Stop deactivates them. Run records the start time that
 * StreamTime later subtracts from the clock. Pin walks go through GetStreamCount and GetStream and
 * skip null entries. Run calls Pause with the filter lock already held, so that lock has to be
 * re-entrant.
 */
#include "base_filter.h"

#include <uuids.h>

#include <cwchar>
#include <new>

#include "enum_pins.h"
#include "output_pin.h"

namespace kit {

namespace {

// Null comes back both for a null name and for a failed allocation, so a caller that must tell
// them apart tests the name first, as JoinFilterGraph does. The length includes the terminator:
// "Cam" takes 4 characters. The copy is freed with delete[].
wchar_t* DuplicateName(LPCWSTR name) {
    if (!name) return nullptr;
    const size_t length = wcslen(name) + 1;
    auto* copy = new (std::nothrow) wchar_t[length];
    if (copy) wmemcpy(copy, name, length);
    return copy;
}

}  // namespace

BaseFilter::BaseFilter(IUnknown* owner, CriticalSection* lock, REFCLSID clsid)
    : UnknownBase(owner),
      lock_(lock),
      clsid_(clsid) {}

// Only the name needs freeing by hand: clock_ is a smart pointer, and graph_ and sink_ carry no
// reference to give back.
BaseFilter::~BaseFilter() { delete[] name_; }

HRESULT STDMETHODCALLTYPE BaseFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one interface pointer
    // answers all three. IAMovieSetup is a separate base with its own table and needs its own
    // cast.
    if (IsEqualIID(iid, IID_IBaseFilter) || IsEqualIID(iid, IID_IMediaFilter) ||
        IsEqualIID(iid, IID_IPersist)) {
        return GetInterface(static_cast<IBaseFilter*>(this), out);
    }
    if (IsEqualIID(iid, IID_IAMovieSetup)) return GetInterface(static_cast<IAMovieSetup*>(this), out);
    return UnknownBase::NonDelegatingQueryInterface(iid, out);
}

// Times are in 100 ns units: a clock at 50,000,000 and a start of 30,000,000 give 20,000,000, or 2
// seconds into the run.
HRESULT BaseFilter::StreamTime(REFERENCE_TIME* time) {
    if (!time) return E_POINTER;
    ScopedLock<CriticalSection> hold(*lock_);
    if (!clock_) return VFW_E_NO_CLOCK;
    HRESULT hr = clock_->GetTime(time);
    if (FAILED(hr)) return hr;
    *time -= start_;
    return S_OK;
}

LONG BaseFilter::GetPinVersion() { return pinVersion_; }

const FilterSetup* BaseFilter::GetSetupData() { return nullptr; }

HRESULT STDMETHODCALLTYPE BaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseFilter::Stop() {
    ScopedLock<CriticalSection> hold(*lock_);
    HRESULT result = S_OK;
    if (state_ != State_Stopped) {
        const int count = GetStreamCount();
        for (int i = 0; i < count; ++i) {
            OutputPin* pin = GetStream(i);
            if (!pin || !pin->IsConnected()) continue;
            const HRESULT hr = pin->OnDeactivate();
            // A failing pin doesn't end the walk, so the remaining pins are still deactivated.
            // With results S_OK, E_FAIL, E_UNEXPECTED the caller gets E_FAIL, and the filter is
            // stopped all the same.
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
    }
    state_ = State_Stopped;
    return result;
}

HRESULT STDMETHODCALLTYPE BaseFilter::Pause() {
    ScopedLock<CriticalSection> hold(*lock_);
    // Coming from running, the pins are already active, so only the state changes.
    if (state_ == State_Stopped) {
        const int count = GetStreamCount();
        for (int i = 0; i < count; ++i) {
            OutputPin* pin = GetStream(i);
            if (!pin || !pin->IsConnected()) continue;
            const HRESULT hr = pin->OnActivate();
            if (FAILED(hr)) return hr;
        }
    }
    state_ = State_Paused;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseFilter::Run(REFERENCE_TIME start) {
    ScopedLock<CriticalSection> hold(*lock_);
    if (state_ == State_Stopped) {
        // Through the interface table, so that a derived Pause runs as well.
        const HRESULT hr = static_cast<IBaseFilter*>(this)->Pause();
        // A refused start leaves the stream time of the last run.
        if (FAILED(hr)) return hr;
    }
    // A Run while already running skips Pause and just replaces the start time.
    start_ = start;
    state_ = State_Running;
    return S_OK;
}

REFERENCE_TIME BaseFilter::StartTime() {
    ScopedLock<CriticalSection> hold(*lock_);
    return start_;
}

// The timeout is ignored: state changes complete under the lock, so there is no intermediate state
// to wait for.
HRESULT STDMETHODCALLTYPE BaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    ScopedLock<CriticalSection> hold(*lock_);
    *state = state_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseFilter::SetSyncSource(IReferenceClock* clock) {
    ScopedLock<CriticalSection> hold(*lock_);
    clock_ = ComPtr<IReferenceClock>(clock);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    ScopedLock<CriticalSection> hold(*lock_);
    return clock_.CopyTo(clock);
}

HRESULT STDMETHODCALLTYPE BaseFilter::EnumPins(IEnumPins** pins) {
    if (!pins) return E_POINTER;
    auto* e = new (std::nothrow) kit::EnumPins(this);
    *pins = nullptr;
    if (!e) return E_OUTOFMEMORY;
    return ComPtr<IEnumPins>(e).CopyTo(pins);
}

HRESULT STDMETHODCALLTYPE BaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (!id) return E_POINTER;
    ScopedLock<CriticalSection> hold(*lock_);
    const int count = GetStreamCount();
    for (int i = 0; i < count; ++i) {
        OutputPin* candidate = GetStream(i);
        if (!candidate) continue;
        LPWSTR candidateId = nullptr;
        if (FAILED(candidate->QueryId(&candidateId)) || !candidateId) continue;
        const bool match = wcscmp(candidateId, id) == 0;
        // QueryId hands over a task-allocated string; freeing it before the match is tested covers
        // both outcomes.
        CoTaskMemFree(candidateId);
        if (match) return ComPtr<IPin>(candidate).CopyTo(pin);
    }
    return VFW_E_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE BaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    ScopedLock<CriticalSection> hold(*lock_);
    info->achName[0] = L'\0';
    if (name_) {
        wcsncpy(info->achName, name_, MAX_FILTER_NAME - 1);
        // wcsncpy writes no terminator when the name fills the space, so a 200-character name is
        // cut to 127 plus this one.
        info->achName[MAX_FILTER_NAME - 1] = L'\0';
    }
    return ComPtr<IFilterGraph>(graph_).CopyTo(&info->pGraph);
}

HRESULT STDMETHODCALLTYPE BaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    ScopedLock<CriticalSection> hold(*lock_);
    // The copy is made before any member changes, so running out of memory leaves the previous
    // graph, sink and name in place.
    wchar_t* copy = nullptr;
    if (name) {
        copy = DuplicateName(name);
        if (!copy) return E_OUTOFMEMORY;
    }
    graph_ = graph;
    sink_ = nullptr;
    if (graph) {
        // Held without a reference: the graph owns us and outlives our membership.
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
            sink_ = sink;
            sink->Release();
        }
    }
    delete[] name_;
    name_ = copy;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseFilter::QueryVendorInfo(LPWSTR* info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

// Registration through the filter itself is only offered to filters that
// describe themselves; the filters of this kit register through the module.
HRESULT STDMETHODCALLTYPE BaseFilter::Register() { return GetSetupData() ? E_NOTIMPL : S_FALSE; }

HRESULT STDMETHODCALLTYPE BaseFilter::Unregister() { return GetSetupData() ? E_NOTIMPL : S_FALSE; }

bool BaseFilter::IsActive() {
    ScopedLock<CriticalSection> hold(*lock_);
    return state_ != State_Stopped;
}

bool BaseFilter::IsStopped() {
    ScopedLock<CriticalSection> hold(*lock_);
    return state_ == State_Stopped;
}

FILTER_STATE BaseFilter::State() {
    ScopedLock<CriticalSection> hold(*lock_);
    return state_;
}

HRESULT BaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = sink_;
    // A joined graph that offers no IMediaEventSink ends here too, since sink_ stays null.
    if (!sink) return E_NOTIMPL;
    return sink->Notify(code, param1, param2);
}

}  // namespace kit
