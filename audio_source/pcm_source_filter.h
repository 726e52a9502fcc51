#pragma once
// PcmSourceFilter: the filter object of Tolvane.ax, a source filter with one
// PCM output stream, and the host's entry for audio, IPcmStreamPush. It tells
// the graph that it is a source (IAMFilterMiscFlags).
//
// Threads: the graph's threads drive the filter through IBaseFilter (see
// SourceFilterCore). PushPcm runs on any host thread, one at a time per
// stream, alongside the stream's worker; it takes no lock and waits for
// nothing. SetPacing and SetAdaptive serialise with state changes under
// `filterLock`; GetPacing and GetAdaptive take no lock.
#include <windows.h>
#include <strmif.h>

#include "com_object.h"
#include "source_filter_core.h"
#include "tolvane.h"

class PcmSourceStream;

class PcmSourceFilter : public SourceFilterCore,
                        public IPcmStreamPush,
                        public IPcmPacedDelivery,
                        public IPcmAdaptiveDelivery,
                        public IAMFilterMiscFlags {
public:
    // The class factory's creation function. Returns the new filter's inner
    // IUnknown with a count of 0, or null (E_OUTOFMEMORY stored through hr
    // when hr is non-null). The caller discards an object whose hr failed.
    static kit::INonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

    PcmSourceFilter(IUnknown* outer, HRESULT* hr);
    ~PcmSourceFilter() override;

    // IUnknown of every interface of the filter: to the owner.
    KIT_DECLARE_FORWARDING_IUNKNOWN

    // IPcmStreamPush and IAMFilterMiscFlags first, everything else from the base filter.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

    // IPcmStreamPush. S_OK whenever both pointers are given; how much was
    // taken comes back only through *byteCount. E_POINTER for a null pointer,
    // with nothing taken.
    HRESULT STDMETHODCALLTYPE PushPcm(LONG streamIndex, const SHORT* pcmData, ULONG* byteCount) override;

    // IAMFilterMiscFlags: AM_FILTER_MISC_FLAGS_IS_SOURCE.
    ULONG STDMETHODCALLTYPE GetMiscFlags() override;
    // IPcmPacedDelivery: the opt-in paced mode of the one stream (tolvane.h).
    HRESULT STDMETHODCALLTYPE SetPacing(BOOL enable, LONG targetMilliseconds) override;
    HRESULT STDMETHODCALLTYPE GetPacing(PcmPacingStatus* status) override;
    // IPcmAdaptiveDelivery: the opt-in adaptive mode of the one stream
    // (tolvane.h). One mode at a time: turning one on turns the other off.
    HRESULT STDMETHODCALLTYPE SetAdaptive(BOOL enable, LONG minMilliseconds, LONG maxMilliseconds) override;
    HRESULT STDMETHODCALLTYPE GetAdaptive(PcmAdaptiveStatus* status) override;

    // A paced worker waiting on the clock looks again after every change.
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    // The paced mode's status follows the clock the graph gives (or takes).
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;

private:
    PcmSourceStream* Stream();
};
