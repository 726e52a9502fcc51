/*
 * Walks a pin's media types by position, asking TypeAtPosition for one at a time; an answer other
 * than S_OK marks the end. No list is kept, so each call sees the types the pin offers at that
 * moment.
 */
#include "enum_media_types.h"

#include <new>

#include "media_type.h"
#include "output_pin.h"

namespace kit {

EnumMediaTypes::EnumMediaTypes(OutputPin* pin, ULONG position)
    : UnknownBase(nullptr),
      pin_(pin),
      position_(position) {
    pin_->AddRef();
}

EnumMediaTypes::~EnumMediaTypes() { pin_->Release(); }

HRESULT STDMETHODCALLTYPE EnumMediaTypes::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IEnumMediaTypes)) return GetInterface(static_cast<IEnumMediaTypes*>(this), out);
    return UnknownBase::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE EnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types) return E_POINTER;
    if (!fetched && count != 1) return E_POINTER;
    ULONG got = 0;
    while (got < count) {
        MediaType mt;
        if (pin_->TypeAtPosition(static_cast<int>(position_), &mt) != S_OK) break;
        AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
        if (!copy) {
            // The call fails as a whole, so the copies already stored are freed and the caller is
            // left with nothing to release.
            for (ULONG i = 0; i < got; ++i) {
                DeleteMediaType(types[i]);
                types[i] = nullptr;
            }
            if (fetched) *fetched = 0;
            return E_OUTOFMEMORY;
        }
        types[got++] = copy;
        ++position_;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE EnumMediaTypes::Skip(ULONG count) {
    // The number of types is not known ahead, so each step is probed. With two types and position
    // 0, Skip(3) stops at position 2 and returns S_FALSE.
    while (count > 0) {
        MediaType mt;
        if (pin_->TypeAtPosition(static_cast<int>(position_), &mt) != S_OK) return S_FALSE;
        ++position_;
        --count;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EnumMediaTypes::Reset() {
    position_ = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EnumMediaTypes::Clone(IEnumMediaTypes** clone) {
    if (!clone) return E_POINTER;
    auto* copy = new (std::nothrow) EnumMediaTypes(pin_, position_);
    *clone = nullptr;
    if (!copy) return E_OUTOFMEMORY;
    // The temporary raises the new object's count from 0 to 1, CopyTo to 2, and the temporary's
    // end leaves the caller's single reference.
    return ComPtr<IEnumMediaTypes>(copy).CopyTo(clone);
}

}  // namespace kit
