#pragma once
// The COM server module that a test program checks, and the tools to look at
// it from outside: its exports after LoadLibrary, the registry, the filter
// mapper, the system device enumerator and the Windows regsvr32. The module's
// file, class and name come from the build (MODULE_FILE, MODULE_CLSID,
// MODULE_NAME), so one suite serves every module built on the kit.
#include <windows.h>
#include <objbase.h>

#include <string>

struct ModuleUnderTest {
    std::wstring path;  // full path beside the test program
    CLSID clsid;
    std::wstring clsidText;  // "{...}", upper case as COM formats it
    std::wstring name;  // the registered filter name
};
const ModuleUnderTest& Module();

// The module loaded into this process, with its five exports.
class LoadedModule {
public:
    LoadedModule();
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    explicit operator bool() const { return module_ != nullptr; }
    HMODULE Handle() const { return module_; }

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) const {
        return getClassObject_(clsid, iid, out);
    }
    HRESULT CanUnloadNow() const { return canUnloadNow_(); }
    HRESULT Register() const { return register_(); }
    HRESULT Unregister() const { return unregister_(); }

private:
    HMODULE module_ = nullptr;
    HRESULT(STDAPICALLTYPE* getClassObject_)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* canUnloadNow_)() = nullptr;
    HRESULT(STDAPICALLTYPE* register_)() = nullptr;
    HRESULT(STDAPICALLTYPE* unregister_)() = nullptr;
};

// CoInitialize for the scope (a single-threaded apartment, as regsvr32 has).
class ComApartment {
public:
    ComApartment()
        : hr_(CoInitialize(nullptr)) {}
    ~ComApartment() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    HRESULT Result() const { return hr_; }

private:
    HRESULT hr_;
};

// Runs the system's regsvr32 with the given switches and the module's path;
// its exit code, or -1 when it did not end within the bound.
int RunRegsvr32(const std::wstring& switches);

// The class key "CLSID\{...}" under HKEY_CLASSES_ROOT.
std::wstring ClassKeyName();
bool KeyExists(const std::wstring& name);
// A string value of a key under HKEY_CLASSES_ROOT, read as ANSI; "<missing>" if absent.
std::string ReadString(const std::wstring& key, const char* valueName);
struct KeyShape {
    DWORD values = 0;
    DWORD subkeys = 0;
};
KeyShape ShapeOf(const std::wstring& key);

// Entries for the module's class that IFilterMapper2::EnumMatchingFilters
// lists for a filter with an output pin of the given major type, and that the
// system device enumerator lists in the DirectShow filter category. Each entry
// whose friendly name differs from the module's name counts as -1000, so that
// a wrong name cannot pass as one entry.
int MapperEntries(const GUID& outputMajorType);
int CategoryEntries();
