/*
 * Hands out a filter's pins by position while the filter's pin version still equals the one
 * recorded at construction. Next, Skip and Clone refuse to work once the versions differ, and
 * Reset is the way back, as it records the current version and starts again at the first pin.
 */
#include "enum_pins.h"

#include <new>

#include "base_filter.h"
#include "output_pin.h"

namespace kit {

EnumPins::EnumPins(BaseFilter* filter, ULONG position)
    : UnknownBase(nullptr),
      filter_(filter),
      position_(position),
      version_(filter->GetPinVersion()) {
    // Keeps filter_ valid for the enumerator's whole life; the destructor gives the reference
    // back.
    filter_->AsBaseFilter()->AddRef();
}

EnumPins::~EnumPins() { filter_->AsBaseFilter()->Release(); }

HRESULT STDMETHODCALLTYPE EnumPins::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IEnumPins)) return GetInterface(static_cast<IEnumPins*>(this), out);
    return UnknownBase::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE EnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (!pins) return E_POINTER;
    if (!fetched && count != 1) return E_POINTER;
    if (fetched) *fetched = 0;
    if (version_ != filter_->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    const int available = filter_->GetStreamCount();
    while (got < count && static_cast<int>(position_) < available) {
        OutputPin* pin = filter_->GetStream(static_cast<int>(position_));
        if (!pin) break;
        // The temporary's own reference goes away at the end of the statement, leaving one on the
        // pin for the caller to release.
        ComPtr<IPin>(pin).CopyTo(&pins[got]);
        ++got;
        ++position_;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE EnumPins::Skip(ULONG count) {
    if (version_ != filter_->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    const ULONG available = static_cast<ULONG>(filter_->GetStreamCount());
    // Compared with the pins left, so that a huge count cannot wrap around.
    const ULONG left = position_ < available ? available - position_ : 0;
    // With three pins and position 1, two are left: Skip(5) moves to position 3 and returns
    // S_FALSE, while Skip(2) reaches the same position with S_OK.
    if (count > left) {
        position_ = available;
        return S_FALSE;
    }
    position_ += count;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EnumPins::Reset() {
    version_ = filter_->GetPinVersion();
    position_ = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EnumPins::Clone(IEnumPins** clone) {
    if (!clone) return E_POINTER;
    // The copy's constructor records the filter's current version, so without this check a stale
    // position would pass as in sync.
    if (version_ != filter_->GetPinVersion()) {
        *clone = nullptr;
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    auto* copy = new (std::nothrow) EnumPins(filter_, position_);
    *clone = nullptr;
    if (!copy) return E_OUTOFMEMORY;
    return ComPtr<IEnumPins>(copy).CopyTo(clone);
}

}  // namespace kit
