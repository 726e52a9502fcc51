#pragma once
// PinCategoryProperty: the output pin's IKsPropertySet, which answers one
// property, the pin's category in AMPROPSETID_Pin, with PIN_CATEGORY_CAPTURE.
// Capture applications and the Capture Graph Builder find a capture source's
// pin by that category (FindPin, FindInterface and RenderStream with the
// capture or preview category); the property is read-only.
//
// Threads: any; it keeps no state. IUnknown goes to the pin.
#include <windows.h>
#include <strmif.h>

class PinCategoryProperty : public IKsPropertySet {
public:
    explicit PinCategoryProperty(IPin& pin)
        : pin_(pin) {}
    PinCategoryProperty(const PinCategoryProperty&) = delete;
    PinCategoryProperty& operator=(const PinCategoryProperty&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return pin_.QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return pin_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return pin_.Release(); }

    // Read-only: E_PROP_ID_UNSUPPORTED in AMPROPSETID_Pin, E_PROP_SET_UNSUPPORTED elsewhere.
    HRESULT STDMETHODCALLTYPE Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data,
                                  DWORD dataBytes) override;
    // The category GUID. With no data buffer only the size it needs (E_POINTER
    // without a size pointer either); E_UNEXPECTED for a buffer too small.
    HRESULT STDMETHODCALLTYPE Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data,
                                  DWORD dataBytes, DWORD* returnedBytes) override;
    // KSPROPERTY_SUPPORT_GET for the category.
    HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

private:
    // S_OK for the category property, else the failure that names what is unknown.
    static HRESULT Known(REFGUID set, DWORD id);

    IPin& pin_;
};
