#pragma once
// kit::EnumMediaTypes: IEnumMediaTypes over an output pin's TypeAtPosition.
// Holds a reference to the pin (that is, to its filter). Each type handed out
// is a task-memory copy that the caller frees (DeleteMediaType).
// One client thread at a time; TypeAtPosition is called under the pin lock.
#include <windows.h>
#include <strmif.h>

#include "com_object.h"

namespace kit {

class OutputPin;

class EnumMediaTypes : public UnknownBase, public IEnumMediaTypes {
public:
    explicit EnumMediaTypes(OutputPin* pin, ULONG position = 0);
    ~EnumMediaTypes() override;

    KIT_DECLARE_FORWARDING_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** clone) override;

private:
    OutputPin* const pin_;
    ULONG position_;
};

}  // namespace kit
