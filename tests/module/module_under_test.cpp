/*
 * Loads the module the tests examine and reads back what its registration left in the registry and
 * in the filter mapper. The module's path, class identifier and name are worked out once, and
 * every other helper takes them from that shared record. Loading resolves four exports and counts
 * as failed unless all are found. The registry helpers open keys for reading only, and the two
 * counting helpers share one routine that checks each entry's class and name. Callers that use the
 * COM helpers need an initialized apartment.
 */
#include "module_under_test.h"

#include <strmif.h>
#include <uuids.h>

#include <vector>

#include "com_ptr.h"
#include "handle.h"

namespace {

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    // The +1 keeps the trailing separator, so a file name can be appended directly. Without a
    // separator, npos + 1 wraps to 0 and the folder is empty.
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

ModuleUnderTest Describe() {
    ModuleUnderTest m;
    m.path = ProgramFolder() + MODULE_FILE;
    CLSIDFromString(const_cast<LPOLESTR>(MODULE_CLSID), &m.clsid);
    // The identifier is turned back into text from its binary form, so clsidText has the spelling
    // of StringFromGUID2 whatever the case of the letters in MODULE_CLSID.
    wchar_t text[40];
    StringFromGUID2(m.clsid, text, 40);
    m.clsidText = text;
    m.name = MODULE_NAME;
    return m;
}

// Owns one open key and closes it on destruction. A key that cannot be opened gives a null handle,
// which callers test through Get. Copying is off because two owners would close the same handle.
class RegistryKey {
public:
    explicit RegistryKey(const std::wstring& name) {
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~RegistryKey() {
        if (key_) RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// A missing property and one that is not a string both give empty text. The string is copied
// before VariantClear frees it.
std::wstring ReadProperty(IPropertyBag* bag, const wchar_t* name) {
    VARIANT value;
    VariantInit(&value);
    std::wstring text;
    if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR) text = value.bstrVal;
    VariantClear(&value);
    return text;
}

// Counts the monikers that name the module's class, as described in the header.
int CountEntries(IEnumMoniker* monikers) {
    if (!monikers) return 0;
    int count = 0;
    kit::ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
        kit::ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) continue;
        if (_wcsicmp(ReadProperty(bag.Get(), L"CLSID").c_str(), Module().clsidText.c_str()) != 0) continue;
        // An entry with the right class but a wrong name spoils the total: one good and one bad
        // entry give -999, which no expected count can match.
        count += ReadProperty(bag.Get(), L"FriendlyName") == Module().name ? 1 : -1000;
    }
    return count;
}

}  // namespace

// Described on first use and kept until the program ends, so references and c_str pointers taken
// from it stay valid.
const ModuleUnderTest& Module() {
    static const ModuleUnderTest module = Describe();
    return module;
}

namespace {

// The function type is deduced from the member passed in. A missing export leaves that member
// null, which the constructor checks.
template <typename Function>
void Resolve(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

LoadedModule::LoadedModule()
    : module_(LoadLibraryW(Module().path.c_str())) {
    if (!module_) return;
    Resolve(module_, "DllGetClassObject", getClassObject_);
    Resolve(module_, "DllCanUnloadNow", canUnloadNow_);
    Resolve(module_, "DllRegisterServer", register_);
    Resolve(module_, "DllUnregisterServer", unregister_);
    // One missing export undoes the load. Clearing the handle marks the object as not loaded and
    // keeps the destructor from freeing the library twice.
    if (!getClassObject_ || !canUnloadNow_ || !register_ || !unregister_) {
        FreeLibrary(module_);
        module_ = nullptr;
    }
}

LoadedModule::~LoadedModule() {
    if (module_) FreeLibrary(module_);
}

// Answers the exit code of regsvr32, -2 if it could not be started, or -1 if it had not ended
// within 30 seconds and was terminated.
int RunRegsvr32(const std::wstring& switches) {
    std::wstring command = L"regsvr32.exe " + switches + L" \"" + Module().path + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write to its command line, so it gets the string's own buffer and not a
    // constant one.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return -2;
    }
    kit::UniqueHandle processHandle(process.hProcess);
    kit::UniqueHandle threadHandle(process.hThread);
    if (WaitForSingleObject(processHandle.Get(), 30000) != WAIT_OBJECT_0) {
        TerminateProcess(processHandle.Get(), 1);
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(processHandle.Get(), &code);
    return static_cast<int>(code);
}

std::wstring ClassKeyName() { return L"CLSID\\" + Module().clsidText; }

bool KeyExists(const std::wstring& name) { return RegistryKey(name).Get() != nullptr; }

std::string ReadString(const std::wstring& key, const char* valueName) {
    RegistryKey k(key);
    if (!k.Get()) return "<missing>";
    char data[1024];
    // One byte is held back for the terminator added below, because registry data need not end
    // with one. Longer values make the query fail and read as missing.
    DWORD size = sizeof data - 1;
    DWORD type = 0;
    if (RegQueryValueExA(k.Get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return "<missing>";
    }
    data[size] = 0;
    return data;
}

// If the key cannot be opened, the shape is returned as it was constructed.
KeyShape ShapeOf(const std::wstring& key) {
    RegistryKey k(key);
    KeyShape shape;
    if (k.Get()) {
        RegQueryInfoKeyW(k.Get(), nullptr, nullptr, nullptr, &shape.subkeys, nullptr, nullptr, &shape.values,
                         nullptr, nullptr, nullptr, nullptr);
    }
    return shape;
}

// Answers -1 when the mapper cannot be asked, which differs from 0 for no matching entry. The
// search needs an output pin of the given major type and passes MERIT_UNLIKELY as the lowest
// merit.
int MapperEntries(const GUID& outputMajorType) {
    kit::ComPtr<IFilterMapper2> mapper;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                mapper.PutVoid()))) {
        return -1;
    }
    const GUID outputTypes[2] = {outputMajorType, GUID_NULL};
    kit::ComPtr<IEnumMoniker> monikers;
    if (FAILED(mapper->EnumMatchingFilters(monikers.Put(), 0, FALSE, MERIT_UNLIKELY, FALSE, 0, nullptr,
                                           nullptr, nullptr, FALSE, TRUE, 1, outputTypes, nullptr,
                                           nullptr))) {
        return -1;
    }
    return CountEntries(monikers.Get());
}

int CategoryEntries() {
    kit::ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devices.PutVoid()))) {
        return -1;
    }
    kit::ComPtr<IEnumMoniker> monikers;
    // An empty category answers S_FALSE with no enumerator, which SUCCEEDED would let through;
    // comparing with S_OK turns it into zero entries.
    if (devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, monikers.Put(), 0) != S_OK) return 0;
    return CountEntries(monikers.Get());
}
