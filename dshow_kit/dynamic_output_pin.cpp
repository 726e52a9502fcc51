/*
 * Gates the streaming thread's passes through a flag and its events. StartUsingOutputPin opens a
 * pass once blocked_ is false, StopUsingOutputPin closes it, and Block flips the flag and, for a
 * synchronous block, waits until the open pass is closed. Flags and their events change together
 * under flowLock_. SetConfigInfo has to come before OnActivate, and the stop event it stores ends
 * the waits when the pin is deactivated.
 */
#include "dynamic_output_pin.h"

namespace kit {

DynamicOutputPin::DynamicOutputPin(BaseFilter* filter, CriticalSection* lock, HRESULT* result,
                                   const wchar_t* name)
    : OutputPin(filter, lock, result, name) {}

DynamicOutputPin::~DynamicOutputPin() = default;

HRESULT STDMETHODCALLTYPE DynamicOutputPin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IPinFlowControl)) {
        *out = static_cast<IPinFlowControl*>(this);
        AddRef();
        return S_OK;
    }
    return OutputPin::QueryInterface(iid, out);
}

HRESULT WINAPI DynamicOutputPin::Block(DWORD flags, HANDLE event) {
    if (flags & ~static_cast<DWORD>(AM_PIN_FLOW_CONTROL_BLOCK)) return E_INVALIDARG;
    if (!(flags & AM_PIN_FLOW_CONTROL_BLOCK)) {
        if (event) return E_INVALIDARG;
        ScopedLock<CriticalSection> hold(flowLock_);
        blocked_ = false;
        // An asynchronous block still pending is dropped here without its event being signalled.
        blockNotify_ = nullptr;
        unblocked_.Set();
        return S_OK;
    }

    bool waitForPass = false;
    {
        ScopedLock<CriticalSection> hold(flowLock_);
        // From here no new pass can begin; one already open runs on until StopUsingOutputPin.
        blocked_ = true;
        unblocked_.Reset();
        if (event) {
            // Asynchronous: tell the client when the current pass is over.
            if (inPass_) blockNotify_ = event;
            else SetEvent(event);
            return S_OK;
        }
        // The streaming thread blocking its own pin must not wait for itself.
        waitForPass = inPass_ && passThread_ != GetCurrentThreadId();
    }
    if (waitForPass) {
        // The pass event comes first because the lowest signalled index is reported: if the pass
        // ends just as the pin stops, the block still succeeds. Without a stop event only the
        // first handle is waited on, since a null handle would make the wait fail.
        HANDLE waits[2] = {passEnded_.Handle(), stopEvent_};
        const DWORD count = stopEvent_ ? 2 : 1;
        const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
        if (woke != WAIT_OBJECT_0) return VFW_E_STATE_CHANGED;
    }
    return S_OK;
}

void DynamicOutputPin::SetConfigInfo(IGraphConfig* graphConfig, HANDLE stopEvent) {
    graphConfig_ = graphConfig;
    stopEvent_ = stopEvent;
}

HRESULT DynamicOutputPin::OnActivate() {
    if (!graphConfig_ || !stopEvent_) return E_FAIL;
    ResetEvent(stopEvent_);
    return OutputPin::OnActivate();
}

HRESULT DynamicOutputPin::OnDeactivate() {
    // Signalled before the base class decommits, so a streaming thread waiting in
    // StartUsingOutputPin is already on its way out. The event stays set until the next
    // OnActivate, if it is manual-reset.
    if (stopEvent_) SetEvent(stopEvent_);
    return OutputPin::OnDeactivate();
}

HRESULT DynamicOutputPin::StartUsingOutputPin() {
    // Waking proves only that the pin was unblocked at some moment. Another Block may have come in
    // before the lock is taken again, so blocked_ is tested afresh on every turn.
    for (;;) {
        {
            ScopedLock<CriticalSection> hold(flowLock_);
            if (!blocked_) {
                inPass_ = true;
                passThread_ = GetCurrentThreadId();
                passEnded_.Reset();
                return S_OK;
            }
        }
        // The lock is free by now; Block needs it to clear blocked_ and set unblocked_.
        HANDLE waits[2] = {unblocked_.Handle(), stopEvent_};
        const DWORD count = stopEvent_ ? 2 : 1;
        const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
        if (woke != WAIT_OBJECT_0) return VFW_E_STATE_CHANGED;
    }
}

void DynamicOutputPin::StopUsingOutputPin() {
    ScopedLock<CriticalSection> hold(flowLock_);
    inPass_ = false;
    passThread_ = 0;
    passEnded_.Set();
    // One signal per asynchronous block: the event is forgotten once set, so later passes do not
    // touch the client's handle.
    if (blockNotify_) {
        SetEvent(blockNotify_);
        blockNotify_ = nullptr;
    }
}

HRESULT DynamicOutputPin::DynamicReconnect(const AM_MEDIA_TYPE* mt) {
    IGraphConfig* graphConfig = graphConfig_;
    if (!graphConfig) return E_FAIL;
    return graphConfig->Reconnect(static_cast<IPin*>(this), nullptr, mt, nullptr, stopEvent_, 0);
}

bool DynamicOutputPin::CanReconnectWhileActive() {
    ScopedLock<CriticalSection> hold(flowLock_);
    // A block counts whichever thread asks, while an open pass counts only for the thread that
    // runs it.
    return blocked_ || (inPass_ && passThread_ == GetCurrentThreadId());
}

bool DynamicOutputPin::IsBlocked() {
    ScopedLock<CriticalSection> hold(flowLock_);
    return blocked_;
}

}  // namespace kit
