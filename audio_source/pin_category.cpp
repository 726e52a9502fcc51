#include "pin_category.h"

#include <uuids.h>
#include <vfwmsgs.h>

HRESULT PinCategoryProperty::Known(REFGUID set, DWORD id) {
    if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    return id == AMPROPERTY_PIN_CATEGORY ? S_OK : E_PROP_ID_UNSUPPORTED;
}

HRESULT STDMETHODCALLTYPE PinCategoryProperty::Set(REFGUID set, DWORD, LPVOID, DWORD, LPVOID, DWORD) {
    // A pin's category is what it is: nothing in the set can be written.
    return IsEqualGUID(set, AMPROPSETID_Pin) ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
}

HRESULT STDMETHODCALLTYPE PinCategoryProperty::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data,
                                                   DWORD dataBytes, DWORD* returnedBytes) {
    const HRESULT known = Known(set, id);
    if (FAILED(known)) return known;
    if (!data && !returnedBytes) return E_POINTER;
    if (returnedBytes) *returnedBytes = sizeof(GUID);
    // Asked only for the size it takes.
    if (!data) return S_OK;
    if (dataBytes < sizeof(GUID)) return E_UNEXPECTED;
    *static_cast<GUID*>(data) = PIN_CATEGORY_CAPTURE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PinCategoryProperty::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    const HRESULT known = Known(set, id);
    if (FAILED(known)) return known;
    if (support) *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}
