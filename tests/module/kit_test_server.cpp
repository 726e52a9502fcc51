// A COM server built from the kit's server pieces like Tolvane.ax, serving one
// trivial object, so that class objects and registration can be tested on
// their own. The object offers IPersist (its class identifier) so that the
// tests can see aggregation at work.
#include <windows.h>
#include <olectl.h>
#include <strmif.h>
#include <uuids.h>

#include <new>

#include "com_object.h"
#include "dll_entry.h"
#include "factory_template.h"
#include "registration.h"

#include <initguid.h>
#include "kit_test_server.h"

namespace {

// Test-only: what the creation function does next (see kit_test_server.h).
volatile LONG nextOutcome = KitTestCreation_Normal;

class TestObject : public kit::UnknownBase, public IPersist {
public:
    explicit TestObject(IUnknown* outer)
        : UnknownBase(outer) {}

    static kit::INonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* hr) {
        switch (InterlockedExchange(&nextOutcome, KitTestCreation_Normal)) {
            case KitTestCreation_NullWithoutFailure: return nullptr;
            case KitTestCreation_NullWithFailure: *hr = E_ACCESSDENIED; return nullptr;
            case KitTestCreation_ObjectWithFailure: *hr = E_ACCESSDENIED; break;
            default: break;
        }
        return new (std::nothrow) TestObject(outer);
    }

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (out && IsEqualIID(iid, IID_IPersist)) return GetInterface(static_cast<IPersist*>(this), out);
        return UnknownBase::NonDelegatingQueryInterface(iid, out);
    }
    KIT_DECLARE_FORWARDING_IUNKNOWN

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = CLSID_KitTestServerObject;
        return S_OK;
    }
};

const WCHAR TestObjectName[] = KIT_TEST_SERVER_NAME;

const REGPINTYPES TestPinTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL},
};

const REGFILTERPINS TestPinSetup[] = {
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"Input", 1, TestPinTypes},
};

const kit::FilterSetup TestFilterSetup = {
    &CLSID_KitTestServerObject, TestObjectName, MERIT_UNLIKELY, 1, TestPinSetup,
};

}  // namespace

const kit::FactoryTemplate FactoryTemplates[] = {
    {TestObjectName, &CLSID_KitTestServerObject, &TestObject::CreateInstance, nullptr, &TestFilterSetup},
};
const int FactoryTemplateCount = 1;

STDAPI DllRegisterServer() { return kit::RegisterServers(TRUE); }

STDAPI DllUnregisterServer() { return kit::RegisterServers(FALSE); }

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return kit::DllEntry(instance, reason, reserved);
}

extern "C" void WINAPI KitTestServer_SetCreationOutcome(LONG outcome) {
    InterlockedExchange(&nextOutcome, outcome);
}
