#include "registration.h"

#include <objbase.h>
#include <strmif.h>
#include <uuids.h>

#include <cstdio>
#include <utility>

#include "com_ptr.h"
#include "factory_template.h"
#include "module_state.h"

namespace kit {
namespace {

// Owns an open registry key.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() { Reset(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    HKEY* Put() {
        Reset();
        return &key_;
    }
    HKEY Get() const { return key_; }
    void Reset() {
        if (HKEY k = std::exchange(key_, nullptr)) RegCloseKey(k);
    }

private:
    HKEY key_ = nullptr;
};

// "CLSID\{...}" for a class identifier, as an ANSI key name.
bool ClassKeyName(const CLSID& clsid, char (&name)[64]) {
    WCHAR guid[40];
    if (StringFromGUID2(clsid, guid, 40) == 0) return false;
    return std::snprintf(name, sizeof name, "CLSID\\%ls", guid) > 0;
}

HRESULT RegistryResult(LONG status) { return HRESULT_FROM_WIN32(static_cast<DWORD>(status)); }

HRESULT WriteComEntries(const FactoryTemplate& entry, const char* modulePath) {
    char keyName[64];
    if (!ClassKeyName(*entry.clsid, keyName)) return E_FAIL;

    // The registry takes ANSI strings here; the name is converted once.
    char name[MAX_PATH] = {};
    if (entry.name && !WideCharToMultiByte(CP_ACP, 0, entry.name, -1, name, sizeof name, nullptr, nullptr)) {
        return HRESULT_FROM_WIN32(GetLastError());
    }

    RegistryKey classKey;
    LONG status = RegCreateKeyA(HKEY_CLASSES_ROOT, keyName, classKey.Put());
    if (status != ERROR_SUCCESS) return RegistryResult(status);
    status = RegSetValueA(classKey.Get(), nullptr, REG_SZ, name, 0);
    if (status != ERROR_SUCCESS) return RegistryResult(status);

    RegistryKey serverKey;
    status = RegCreateKeyA(classKey.Get(), "InprocServer32", serverKey.Put());
    if (status != ERROR_SUCCESS) return RegistryResult(status);
    status = RegSetValueA(serverKey.Get(), nullptr, REG_SZ, modulePath, 0);
    if (status != ERROR_SUCCESS) return RegistryResult(status);

    static const char kBoth[] = "Both";
    status = RegSetValueExA(serverKey.Get(), "ThreadingModel", 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(kBoth), sizeof kBoth);
    return RegistryResult(status);
}

// Removes a key and everything beneath it, whoever wrote it. A key that cannot
// be opened counts as already gone. Answers whether the key was removed, so
// that the walk steps past a subkey that stays (no right to open or remove
// it) instead of meeting it again forever.
bool DeleteKeyTree(HKEY parent, const char* name) {
    {
        RegistryKey key;
        if (RegOpenKeyExA(parent, name, 0, MAXIMUM_ALLOWED, key.Put()) != ERROR_SUCCESS) return false;
        char subkey[MAX_PATH + 1];
        DWORD index = 0;
        for (;;) {
            DWORD length = sizeof subkey;
            if (RegEnumKeyExA(key.Get(), index, subkey, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            if (!DeleteKeyTree(key.Get(), subkey)) ++index;
        }
    }  // closed before it is removed from its parent
    return RegDeleteKeyA(parent, name) == ERROR_SUCCESS;
}

// The mapper's answer when it has no such filter; it counts as success.
HRESULT FileNotFoundIsSuccess(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

HRESULT RegisterFilter(IFilterMapper2* mapper, const FilterSetup& setup) {
    mapper->UnregisterFilter(nullptr, nullptr, *setup.clsid);  // the old entry, if any
    REGFILTER2 filter = {};
    filter.dwVersion = 1;
    filter.dwMerit = setup.merit;
    filter.cPins = setup.pinCount;
    filter.rgPins = setup.pins;
    return FileNotFoundIsSuccess(
        mapper->RegisterFilter(*setup.clsid, setup.name, nullptr, nullptr, nullptr, &filter));
}

HRESULT RegisterFilter(IFilterMapper* mapper, const FilterSetup& setup) {
    mapper->UnregisterFilter(*setup.clsid);  // the old entry, if any
    HRESULT hr = mapper->RegisterFilter(*setup.clsid, setup.name, setup.merit);
    for (UINT p = 0; SUCCEEDED(hr) && p < setup.pinCount; ++p) {
        const REGFILTERPINS& pin = setup.pins[p];
        hr = mapper->RegisterPin(*setup.clsid, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                                 *pin.clsConnectsToFilter, pin.strConnectsToPin);
        for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
            hr = mapper->RegisterPinType(*setup.clsid, pin.strName, *pin.lpMediaType[t].clsMajorType,
                                         *pin.lpMediaType[t].clsMinorType);
        }
    }
    return FileNotFoundIsSuccess(hr);
}

// The newer mapper where it can be created, else the older one.
struct Mapper {
    ComPtr<IFilterMapper2> mapper2;
    ComPtr<IFilterMapper> mapper1;

    HRESULT Create() {
        const HRESULT hr = CreateInstance(CLSID_FilterMapper2, IID_IFilterMapper2, mapper2);
        if (SUCCEEDED(hr)) return hr;
        return CreateInstance(CLSID_FilterMapper, IID_IFilterMapper, mapper1);
    }
    HRESULT Register(const FilterSetup& setup) {
        return mapper2 ? RegisterFilter(mapper2.Get(), setup) : RegisterFilter(mapper1.Get(), setup);
    }
    HRESULT Unregister(const FilterSetup& setup) {
        return FileNotFoundIsSuccess(mapper2 ? mapper2->UnregisterFilter(nullptr, nullptr, *setup.clsid)
                                             : mapper1->UnregisterFilter(*setup.clsid));
    }
};

// Every template's filter with the mapper: registered, or only unregistered.
HRESULT UpdateFilterMapper(BOOL doRegister) {
    const HRESULT joined = CoInitialize(nullptr);
    HRESULT hr;
    {
        Mapper mapper;
        hr = mapper.Create();
        for (int i = 0; SUCCEEDED(hr) && i < FactoryTemplateCount; ++i) {
            const FilterSetup* setup = FactoryTemplates[i].setup;
            if (!setup) continue;
            hr = doRegister ? mapper.Register(*setup) : mapper.Unregister(*setup);
        }
    }
    CoFreeUnusedLibraries();
    if (SUCCEEDED(joined)) CoUninitialize();
    return hr;
}

}  // namespace

HRESULT RegisterServers(BOOL doRegister) {
    char modulePath[MAX_PATH];
    if (GetModuleFileNameA(ModuleState::instance, modulePath, MAX_PATH) == 0) {
        return static_cast<HRESULT>(0x80070000u | GetLastError());
    }

    if (doRegister) {
        for (int i = 0; i < FactoryTemplateCount; ++i) {
            const HRESULT hr = WriteComEntries(FactoryTemplates[i], modulePath);
            if (FAILED(hr)) return hr;
        }
        return UpdateFilterMapper(TRUE);
    }

    const HRESULT hr = UpdateFilterMapper(FALSE);
    if (FAILED(hr)) return hr;
    for (int i = 0; i < FactoryTemplateCount; ++i) {
        char keyName[64];
        if (ClassKeyName(*FactoryTemplates[i].clsid, keyName)) DeleteKeyTree(HKEY_CLASSES_ROOT, keyName);
    }
    return S_OK;
}

}  // namespace kit
