#pragma once
// PinBufferNegotiation: the output pin's IAMBufferNegotiation. It keeps the
// host's suggestion of buffer count, size, alignment and prefix, checked
// against the limits that tolvane.h states, puts it into the pin's request
// when a connection negotiates its allocator, and reports what the allocator
// agreed.
//
// Threads: the COM methods run on any host or graph thread and take the pin
// lock (the filter's `filterLock`), under which connections change; the
// Apply operations run inside the pin's buffer-size decision, with that lock
// already held. IUnknown goes to the pin.
#include <windows.h>
#include <strmif.h>

#include "output_pin.h"

class PinBufferNegotiation : public IAMBufferNegotiation {
public:
    explicit PinBufferNegotiation(kit::OutputPin& pin)
        : pin_(pin) {}
    PinBufferNegotiation(const PinBufferNegotiation&) = delete;
    PinBufferNegotiation& operator=(const PinBufferNegotiation&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return pin_.QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return pin_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return pin_.Release(); }

    // E_POINTER, VFW_E_ALREADY_CONNECTED, or E_INVALIDARG outside the limits
    // (the suggestion in force stays); S_OK keeps it for every later connection.
    HRESULT STDMETHODCALLTYPE SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) override;
    // The allocator's properties while connected; VFW_E_NOT_CONNECTED otherwise.
    HRESULT STDMETHODCALLTYPE GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) override;

    // Pin lock held. The suggested size, where there is one, replaces the request's.
    void ApplySize(ALLOCATOR_PROPERTIES* request) const;
    // Pin lock held. The suggested count replaces the request's; the
    // suggested alignment and prefix raise the downstream pin's, never lower them.
    void ApplyCountAndLayout(ALLOCATOR_PROPERTIES* request) const;

    // S_OK when every member that is not negative lies within the limits.
    static HRESULT Check(const ALLOCATOR_PROPERTIES& props);

private:
    kit::OutputPin& pin_;
    // Negative members: no suggestion for that member.
    ALLOCATOR_PROPERTIES suggestion_{-1, -1, -1, -1};
};
