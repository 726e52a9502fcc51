#pragma once
// kit::EnumPins: IEnumPins over a base filter's pins by position. Holds a
// reference to the filter; goes out of sync (VFW_E_ENUM_OUT_OF_SYNC) when the
// filter's pin version changes. One client thread at a time.
#include <windows.h>
#include <strmif.h>

#include "com_object.h"

namespace kit {

class BaseFilter;

class EnumPins : public UnknownBase, public IEnumPins {
public:
    EnumPins(BaseFilter* filter, ULONG position = 0);
    ~EnumPins() override;

    KIT_DECLARE_FORWARDING_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** clone) override;

private:
    BaseFilter* const filter_;  // referenced through its IBaseFilter
    ULONG position_;
    LONG version_;
};

}  // namespace kit
