/*
 * Keeps one allocator suggestion for the pin and merges it into the requests of later connections.
 * A suggestion is checked whole before it is stored, so the Apply methods copy members without
 * testing the limits again; they skip negative ones, which leaves the request's own value.
 */
#include "buffer_negotiation.h"

#include <algorithm>

#include "critical_section.h"
#include "tolvane.h"

namespace {

// Negative means no suggestion and passes; both bounds are inclusive.
bool Within(long value, long low, long high) { return value < 0 || (value >= low && value <= high); }

// Clearing the lowest set bit leaves zero only when a single bit was set: 8 & 7 is 0, but 6 & 5 is
// 4.
bool PowerOfTwo(long value) { return value > 0 && (value & (value - 1)) == 0; }

}  // namespace

HRESULT PinBufferNegotiation::Check(const ALLOCATOR_PROPERTIES& props) {
    // A buffer must hold whole samples, and at least the 5 ms slice that an
    // underrun hands out; it need not hold more than one fill ever hands over.
    const bool size = props.cbBuffer < 0 ||
        (Within(props.cbBuffer, TOLVANE_MIN_BUFFER_BYTES, TOLVANE_MAX_BUFFER_BYTES) &&
         props.cbBuffer % 2 == 0);
    const bool align = props.cbAlign < 0 || (PowerOfTwo(props.cbAlign) && props.cbAlign <= TOLVANE_MAX_ALIGN);
    const bool ok = size && align && Within(props.cBuffers, 1, TOLVANE_MAX_BUFFERS) &&
        Within(props.cbPrefix, 0, TOLVANE_MAX_PREFIX);
    return ok ? S_OK : E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE
PinBufferNegotiation::SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    kit::ScopedLock<kit::CriticalSection> hold(*pin_.PinLock());
    if (pin_.IsConnected()) return VFW_E_ALREADY_CONNECTED;
    const HRESULT hr = Check(*props);
    if (FAILED(hr)) return hr;
    // The whole structure is replaced, so a negative member withdraws an earlier suggestion for
    // that member.
    suggestion_ = *props;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PinBufferNegotiation::GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    kit::ScopedLock<kit::CriticalSection> hold(*pin_.PinLock());
    IMemAllocator* allocator = pin_.Allocator();
    if (!pin_.IsConnected() || !allocator) return VFW_E_NOT_CONNECTED;
    return allocator->GetProperties(props);
}

void PinBufferNegotiation::ApplySize(ALLOCATOR_PROPERTIES* request) const {
    if (suggestion_.cbBuffer >= 0) request->cbBuffer = suggestion_.cbBuffer;
}

void PinBufferNegotiation::ApplyCountAndLayout(ALLOCATOR_PROPERTIES* request) const {
    if (suggestion_.cBuffers >= 0) request->cBuffers = suggestion_.cBuffers;
    // With 16 already in the request, a suggested 4 leaves 16 and a suggested 64 gives 64.
    if (suggestion_.cbAlign >= 0) request->cbAlign = std::max(request->cbAlign, suggestion_.cbAlign);
    if (suggestion_.cbPrefix >= 0) request->cbPrefix = std::max(request->cbPrefix, suggestion_.cbPrefix);
}
