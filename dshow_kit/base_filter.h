#pragma once
// kit::BaseFilter: the generic part of a DirectShow filter. It implements
// IBaseFilter (with IMediaFilter and IPersist) and IAMovieSetup on top of the
// kit's COM object base, and asks the derived filter for its pins through
// GetStreamCount and GetStream.
//
// Threads and locks: the graph's threads call the IBaseFilter methods; every
// state change, state query, join and pin walk runs under the filter lock that
// the derived filter hands to the constructor (re-entrant). Worker threads
// may call IsActive, StreamTime and NotifyEvent. The graph and its
// IMediaEventSink are held without a reference while the filter is a member:
// the graph owns the filter, never the other way round.
#include <windows.h>
#include <strmif.h>
#include <vfwmsgs.h>

#include "com_object.h"
#include "com_ptr.h"
#include "critical_section.h"

namespace kit {

class OutputPin;
// The filter-mapper description of a filter; defined with the registration
// helper. The base filter only asks whether there is one.
struct FilterSetup;

class BaseFilter : public UnknownBase, public IBaseFilter, public IAMovieSetup {
public:
    // `lock` must outlive the filter; it is only stored here (the derived
    // filter may construct it after this base).
    BaseFilter(IUnknown* owner, CriticalSection* lock, REFCLSID clsid);
    ~BaseFilter() override;

    KIT_DECLARE_FORWARDING_IUNKNOWN

    // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup and IUnknown.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

    // Primary-table hooks, after the IUnknown entries and the destructor.
    // Stream time: the reference clock's time minus the start time;
    // VFW_E_NO_CLOCK without a clock.
    virtual HRESULT StreamTime(REFERENCE_TIME* time);
    // Changes whenever the set of pins changes; enumerators go out of sync then.
    virtual LONG GetPinVersion();
    virtual int GetStreamCount() = 0;
    // The pin at a zero-based position, or null; adds no reference.
    virtual OutputPin* GetStream(int position) = 0;
    // The mapper description for IAMovieSetup; none by default.
    virtual const FilterSetup* GetSetupData();

    // IPersist
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
    // IMediaFilter. Stop deactivates the connected pins when the filter was
    // not stopped and returns the first failure; Pause from stopped activates
    // the connected pins and fails (state unchanged) at the first failure;
    // Run from stopped first calls Pause through the interface table.
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD timeout, FILTER_STATE* state) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;
    // IBaseFilter
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
    // Records the graph (no reference), its IMediaEventSink (no reference)
    // and a copy of the name; null leaves the graph.
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) override;
    // IAMovieSetup: S_FALSE without setup data.
    HRESULT STDMETHODCALLTYPE Register() override;
    HRESULT STDMETHODCALLTYPE Unregister() override;

    // Paused or running, read under the filter lock.
    bool IsActive();
    bool IsStopped();
    FILTER_STATE State();
    // The start time of the last Run (0 before any), read under the filter lock.
    REFERENCE_TIME StartTime();
    // Sends an event to the graph's IMediaEventSink; E_NOTIMPL outside a graph.
    HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);

    IFilterGraph* Graph() const { return graph_; }
    const wchar_t* Name() const { return name_; }
    CriticalSection* FilterStateLock() const { return lock_; }
    IBaseFilter* AsBaseFilter() { return this; }
    // For the derived filter, whenever a pin is added or removed (never on
    // connection changes: those leave enumerators in step).
    void IncrementPinVersion() { InterlockedIncrement(&pinVersion_); }

private:
    CriticalSection* const lock_;
    const CLSID clsid_;
    FILTER_STATE state_ = State_Stopped;
    ComPtr<IReferenceClock> clock_;
    REFERENCE_TIME start_ = 0;
    IFilterGraph* graph_ = nullptr;
    IMediaEventSink* sink_ = nullptr;
    wchar_t* name_ = nullptr;
    volatile LONG pinVersion_ = 1;
};

}  // namespace kit
