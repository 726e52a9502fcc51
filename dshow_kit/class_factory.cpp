#include "class_factory.h"

#include <new>

#include "module_state.h"

namespace kit {

HRESULT STDMETHODCALLTYPE ClassFactory::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ClassFactory::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&refCount_));
}

ULONG STDMETHODCALLTYPE ClassFactory::Release() {
    const LONG count = InterlockedDecrement(&refCount_);
    if (count == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // Null on every failure, so that a caller never releases what it was not given.
    *out = nullptr;
    // An aggregated object can only hand its inner IUnknown to the outer one.
    if (outer && !IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;

    HRESULT hr = S_OK;
    INonDelegatingUnknown* object = template_.create(outer, &hr);
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        // The object starts at count 0: one reference and its release destroy it.
        object->NonDelegatingAddRef();
        object->NonDelegatingRelease();
        return hr;
    }
    // Hold the object across the query so that a failed query destroys it.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(iid, out);
    object->NonDelegatingRelease();
    return hr;
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL lock) {
    if (lock) {
        InterlockedIncrement(&ModuleState::serverLocks);
    } else {
        InterlockedDecrement(&ModuleState::serverLocks);
    }
    return S_OK;
}

}  // namespace kit

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The interface test comes before the class lookup.
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    for (int i = 0; i < FactoryTemplateCount; ++i) {
        const kit::FactoryTemplate& entry = FactoryTemplates[i];
        if (!IsEqualCLSID(clsid, *entry.clsid)) continue;
        auto* factory = new (std::nothrow) kit::ClassFactory(entry);
        if (!factory) return E_OUTOFMEMORY;
        *out = static_cast<IClassFactory*>(factory);
        factory->AddRef();
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
    // A count below zero (an unmatched unlock) does not hold the module. A
    // worker thread that is still leaving does, even after its objects are gone.
    if (kit::ModuleState::serverLocks > 0 || kit::ModuleState::liveObjects != 0 ||
        kit::ModuleState::workerThreads != 0)
        return S_FALSE;
    return S_OK;
}
