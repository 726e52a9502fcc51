#pragma once
// kit::DynamicOutputPin: an output pin whose data flow a graph-editing client
// can block (IPinFlowControl) and that can reconnect itself while the graph
// runs, through the graph's IGraphConfig.
//
// Threads and locks:
//  - SetConfigInfo: the graph's control thread, under the filter lock (join).
//  - OnActivate/OnDeactivate: the base filter, under the filter lock.
//  - Block: any client thread, no lock held. A synchronous block waits until
//    the current pass of the streaming thread has ended (or the stop event is
//    signalled); called from the streaming thread itself it does not wait.
//  - StartUsingOutputPin/StopUsingOutputPin/DynamicReconnect: the streaming
//    thread, around every pass, without the filter lock.
// The IGraphConfig pointer and the stop event are the filter's and are held
// without a reference while the filter is a member of a graph.
#include <windows.h>
#include <strmif.h>

#include "critical_section.h"
#include "event.h"
#include "output_pin.h"

namespace kit {

class DynamicOutputPin : public OutputPin, public IPinFlowControl {
public:
    DynamicOutputPin(BaseFilter* filter, CriticalSection* lock, HRESULT* result, const wchar_t* name);
    ~DynamicOutputPin() override;

    // IUnknown: adds IPinFlowControl to the pin's interfaces.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return OutputPin::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return OutputPin::Release(); }

    // IPinFlowControl. AM_PIN_FLOW_CONTROL_BLOCK blocks, 0 unblocks. With a
    // null event a block returns once no pass is in progress; with an event it
    // returns at once and signals the event then. Unblocking with an event, or
    // other flags, is E_INVALIDARG.
    HRESULT WINAPI Block(DWORD flags, HANDLE event) override;

    // Stores both without a reference; null and null when leaving the graph.
    void SetConfigInfo(IGraphConfig* graphConfig, HANDLE stopEvent);
    IGraphConfig* GraphConfig() const { return graphConfig_; }
    HANDLE StopEvent() const { return stopEvent_; }

    // Activation: E_FAIL unless SetConfigInfo handed over both; then resets
    // the stop event and commits the allocator.
    HRESULT OnActivate() override;
    // Deactivation: signals the stop event (a waiting StartUsingOutputPin gives
    // up), then decommits the allocator.
    HRESULT OnDeactivate() override;
    // While active, only the dynamic reconnection may change the connection:
    // a graph-editing client that has blocked the pin's flow, or the
    // streaming thread inside its own pass (DynamicReconnect).
    bool CanReconnectWhileActive() override;

    // Begins a pass: waits while the pin is blocked; VFW_E_STATE_CHANGED when
    // the stop event is signalled meanwhile.
    HRESULT StartUsingOutputPin();
    // Ends a pass and tells a waiting blocker.
    void StopUsingOutputPin();
    // IGraphConfig::Reconnect of this pin with the given type (may be null),
    // the stop event as the abort event. E_FAIL without an IGraphConfig.
    HRESULT DynamicReconnect(const AM_MEDIA_TYPE* mt);

    bool IsBlocked();

private:
    IGraphConfig* graphConfig_ = nullptr;
    HANDLE stopEvent_ = nullptr;

    CriticalSection flowLock_;  // guards the fields below; never held while waiting
    bool blocked_ = false;
    bool inPass_ = false;
    DWORD passThread_ = 0;
    HANDLE blockNotify_ = nullptr;  // the client's event of an asynchronous block
    Event unblocked_{true, true};  // set while not blocked
    Event passEnded_{true, true};  // set while no pass is in progress
};

}  // namespace kit
