// Registration of the module with COM and the filter mapper, through the
// system's regsvr32 and through the exports, against the real registry and
// the runtime's mapper. Every test leaves the module unregistered.
#include <gtest/gtest.h>

#include <strmif.h>
#include <uuids.h>

#include "module_under_test.h"

namespace {

// Converts to the ANSI code page, the form in which ReadString returns values, so the two can be
// compared. The length -1 makes the call convert the terminator as well.
std::string Narrow(const std::wstring& text) {
    char buffer[MAX_PATH * 2] = {};
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, buffer, sizeof buffer, nullptr, nullptr);
    return buffer;
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module);
        ASSERT_EQ(S_OK, module.Unregister()) << "could not start from an unregistered module";
    }
    void TearDown() override { EXPECT_EQ(S_OK, module.Unregister()); }

    // Reads back what a registration leaves behind. A null value name stands for the key's default
    // value: the filter name on the class key, the module's path on InprocServer32.
    void ExpectRegistered() {
        const std::wstring classKey = ClassKeyName();
        EXPECT_EQ(Narrow(Module().name), ReadString(classKey, nullptr));
        const std::string server = ReadString(classKey + L"\\InprocServer32", nullptr);
        // Windows paths ignore case, so a path that differs only in case still passes.
        EXPECT_EQ(0, _stricmp(Narrow(Module().path).c_str(), server.c_str())) << server;
        EXPECT_EQ("Both", ReadString(classKey + L"\\InprocServer32", "ThreadingModel"));
        EXPECT_EQ(1, MapperEntries(MEDIATYPE_Audio));
        EXPECT_EQ(0, MapperEntries(MEDIATYPE_Video)) << "the pin is registered for audio only";
        EXPECT_EQ(1, CategoryEntries());
    }

    void ExpectUnregistered() {
        EXPECT_FALSE(KeyExists(ClassKeyName()));
        EXPECT_EQ(0, MapperEntries(MEDIATYPE_Audio));
        EXPECT_EQ(0, CategoryEntries());
    }

    // Declared before the module, so COM is initialized before the module loads and is left only
    // after the module object is destroyed.
    ComApartment apartment;
    LoadedModule module;
};

TEST_F(Registration, Regsvr32WritesTheComEntriesAndTheMapperEntry) {
    ExpectUnregistered();
    ASSERT_EQ(0, RunRegsvr32(L"/s"));
    ExpectRegistered();
}

TEST_F(Registration, RegisteringTwiceLeavesOneSetOfValuesAndOneMapperEntry) {
    ASSERT_EQ(S_OK, module.Register());
    ASSERT_EQ(S_OK, module.Register());
    ExpectRegistered();
    const KeyShape classKey = ShapeOf(ClassKeyName());
    // The default value is the one value and InprocServer32 the one subkey; a second registration
    // that added anything would raise a count.
    EXPECT_EQ(1u, classKey.values);
    EXPECT_EQ(1u, classKey.subkeys);
    const KeyShape server = ShapeOf(ClassKeyName() + L"\\InprocServer32");
    // The default value with the path, and ThreadingModel.
    EXPECT_EQ(2u, server.values);
    EXPECT_EQ(0u, server.subkeys);
}

TEST_F(Registration, Regsvr32UnregisterRemovesTheWholeClassKeyAndTheMapperEntry) {
    ASSERT_EQ(0, RunRegsvr32(L"/s"));
    // Keys that other software put beneath the class key go with it.
    HKEY foreign = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyW(HKEY_CLASSES_ROOT, (ClassKeyName() + L"\\Foreign\\Deeper").c_str(), &foreign));
    // The two bytes are the letter and its terminator.
    RegSetValueExA(foreign, "left", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
    RegCloseKey(foreign);
    ASSERT_EQ(
        ERROR_SUCCESS,
        RegCreateKeyW(HKEY_CLASSES_ROOT, (ClassKeyName() + L"\\InprocServer32\\Beneath").c_str(), &foreign));
    RegCloseKey(foreign);

    // Foreign keys now sit below both the class key and InprocServer32, so removing just the
    // module's own keys would leave the class key standing.
    ASSERT_EQ(0, RunRegsvr32(L"/s /u"));
    ExpectUnregistered();
}

TEST_F(Registration, UnregisteringANeverRegisteredModuleSucceeds) {
    ExpectUnregistered();
    // SetUp has already unregistered the module, so this call finds nothing to remove and must
    // still answer S_OK, as must regsvr32 with exit code 0.
    EXPECT_EQ(S_OK, module.Unregister());
    EXPECT_EQ(0, RunRegsvr32(L"/s /u"));
    ExpectUnregistered();
}

}  // namespace
