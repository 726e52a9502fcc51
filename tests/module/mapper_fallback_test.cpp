// Registration when the runtime's IFilterMapper2 cannot be created: the test
// registers class objects of its own in this process for the two mapper
// classes, one that refuses IFilterMapper2 and one that hands out a recording
// IFilterMapper (or refuses too), and watches what the module asks for.
#include <gtest/gtest.h>

#include <strmif.h>
#include <uuids.h>

#include <cstdio>
#include <string>
#include <vector>

#include "module_under_test.h"

namespace {

// A GUID in braces takes 38 characters and a terminator, 39 in all, so 40 is enough for both
// buffers.
std::string Text(const GUID& guid) {
    wchar_t wide[40];
    StringFromGUID2(guid, wide, 40);
    char narrow[40];
    WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
    return narrow;
}

// Null is spelled out so that a missing argument shows in a recorded call. The converted text and
// its terminator must fit in 256 bytes.
std::string Text(LPCWSTR text) {
    if (!text) return "<null>";
    char narrow[256];
    WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
    return narrow;
}

// The older mapper, recording each call; one named call answers `failure`.
class RecordingMapper : public IFilterMapper {
public:
    std::vector<std::string> calls;
    // While this is empty it matches no method name, so every recorded call gets S_OK from Record.
    std::string failingCall;
    HRESULT failure = S_OK;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFilterMapper)) {
            *out = static_cast<IFilterMapper*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed answers instead of a count: the fixture owns the object, and no Release by the module
    // may destroy it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE RegisterFilter(CLSID clsid, LPCWSTR name, DWORD merit) override {
        char meritText[16];
        std::snprintf(meritText, sizeof meritText, "0x%lx", static_cast<unsigned long>(merit));
        return Record("RegisterFilter", Text(clsid) + " " + Text(name) + " " + meritText);
    }
    HRESULT STDMETHODCALLTYPE RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) override {
        return Record("RegisterFilterInstance", "");
    }
    HRESULT STDMETHODCALLTYPE RegisterPin(CLSID filter, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero,
                                          BOOL many, CLSID connectsToFilter, LPCWSTR connectsToPin) override {
        // The text must match ExpectedRegistrationCalls character for character. BOOL values are
        // written as integers, so TRUE appears as 1.
        return Record("RegisterPin",
                      Text(filter) + " " + Text(name) + " rendered=" + std::to_string(rendered) +
                          " output=" + std::to_string(output) + " zero=" + std::to_string(zero) + " many=" +
                          std::to_string(many) + " " + Text(connectsToFilter) + " " + Text(connectsToPin));
    }
    HRESULT STDMETHODCALLTYPE RegisterPinType(CLSID filter, LPCWSTR name, CLSID major, CLSID minor) override {
        return Record("RegisterPinType",
                      Text(filter) + " " + Text(name) + " " + Text(major) + " " + Text(minor));
    }
    HRESULT STDMETHODCALLTYPE UnregisterFilter(CLSID filter) override {
        // A mapper that never heard of the filter says so.
        const HRESULT hr = Record("UnregisterFilter", Text(filter));
        // Success is turned into file not found, so the ordinary case already tests that the
        // module accepts this code. A chosen failure such as E_FAIL passes through unchanged.
        return hr == S_OK ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : hr;
    }
    HRESULT STDMETHODCALLTYPE UnregisterFilterInstance(CLSID) override {
        return Record("UnregisterFilterInstance", "");
    }
    HRESULT STDMETHODCALLTYPE UnregisterPin(CLSID, LPCWSTR) override { return Record("UnregisterPin", ""); }
    HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumRegFilters**, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL,
                                                  CLSID, CLSID) override {
        return Record("EnumMatchingFilters", "");
    }

private:
    // The call is stored before the answer is chosen, so a failing call is in the list as well.
    // Failing RegisterFilter leaves two entries, with RegisterFilter last.
    HRESULT Record(const std::string& method, const std::string& arguments) {
        calls.push_back(method + " " + arguments);
        return method == failingCall ? failure : S_OK;
    }
};

// A class object registered in this process in place of a mapper class: hands
// out `object`, or refuses with `refusal` when there is none.
class StandInClass : public IClassFactory {
public:
    // Keeps the object pointer without adding a reference, so the object must outlive this one.
    // The refusal is used only when the object is null.
    StandInClass(IUnknown* object, HRESULT refusal)
        : object_(object),
          refusal_(refusal) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID iid, void** out) override {
        *out = nullptr;
        // The object itself decides which interfaces it has: the recorder answers for IUnknown and
        // IFilterMapper and refuses others with E_NOINTERFACE.
        return object_ ? object_->QueryInterface(iid, out) : refusal_;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    IUnknown* object_;
    HRESULT refusal_;
};

// The two codes differ so that a test can tell which of the two failed creations the module
// reported.
const HRESULT kMapper2Refusal = REGDB_E_CLASSNOTREG;
const HRESULT kMapperRefusal = E_ACCESSDENIED;

class MapperFallback : public ::testing::Test {
protected:
    // The first Unregister runs before the refusing class object is in place, so it goes through
    // the runtime's own mapper and clears earlier entries. From then on, creating
    // CLSID_FilterMapper2 in this process meets the refusal.
    void SetUp() override {
        ASSERT_TRUE(module);
        ASSERT_EQ(S_OK, module.Unregister());
        ASSERT_EQ(S_OK,
                  CoRegisterClassObject(CLSID_FilterMapper2, &refusingMapper2, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &mapper2Cookie));
    }
    void TearDown() override {
        Revoke(mapper2Cookie);
        Revoke(mapperCookie);
        // Through the runtime's own mapper again, which has no entry to remove.
        EXPECT_EQ(S_OK, module.Unregister());
        EXPECT_FALSE(KeyExists(ClassKeyName()));
    }

    // Null selects the class object that refuses, anything else the one that hands out the
    // recorder. Must come before the module is asked to register, since SetUp leaves
    // CLSID_FilterMapper alone.
    void OfferOlderMapper(IUnknown* object) {
        ASSERT_EQ(S_OK,
                  CoRegisterClassObject(CLSID_FilterMapper, object ? &recordingClass : &refusingMapper,
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &mapperCookie));
    }
    // Zero marks a class object that was not registered, as when SetUp failed early or a test
    // never called OfferOlderMapper. Clearing the cookie makes a second call harmless.
    static void Revoke(DWORD& cookie) {
        if (cookie) CoRevokeClassObject(cookie);
        cookie = 0;
    }

    // The whole sequence for one filter with one pin and one media type, in the order the module
    // must keep: old entry removed, then filter, pin and pin type. Tests cut it short where a
    // failure ends the work.
    std::vector<std::string> ExpectedRegistrationCalls() const {
        const std::string clsid = Text(Module().clsid);
        return {
            "UnregisterFilter " + clsid,
            "RegisterFilter " + clsid + " " + Text(Module().name.c_str()) + " 0x400000",
            "RegisterPin " + clsid + " Output rendered=0 output=1 zero=0 many=0 " + Text(GUID_NULL) +
                " Input",
            "RegisterPinType " + clsid + " Output " + Text(MEDIATYPE_Audio) + " " + Text(GUID_NULL),
        };
    }

    ComApartment apartment;
    LoadedModule module;
    // The recorder and the class objects live as long as the fixture. TearDown revokes the
    // registrations before these members are destroyed, so COM is not left with a dangling
    // pointer.
    RecordingMapper recorder;
    StandInClass refusingMapper2{nullptr, kMapper2Refusal};
    StandInClass refusingMapper{nullptr, kMapperRefusal};
    StandInClass recordingClass{&recorder, E_UNEXPECTED};
    DWORD mapper2Cookie = 0;
    DWORD mapperCookie = 0;
};

struct FallbackCase {
    const char* label;
    const char* failingCall;
    HRESULT failure;
    size_t callsMade;  // leading calls of the full sequence
    HRESULT expected;
};

class FallbackCases : public MapperFallback, public ::testing::WithParamInterface<FallbackCase> {};

// One method is told to fail, then both the calls made and the final result are compared. The COM
// entries must be there in every row, even when the mapper part fails.
TEST_P(FallbackCases, OlderMapperCallsInOrderAndResult) {
    const FallbackCase& c = GetParam();
    recorder.failingCall = c.failingCall;
    recorder.failure = c.failure;
    OfferOlderMapper(&recorder);

    EXPECT_EQ(c.expected, module.Register());
    std::vector<std::string> expected = ExpectedRegistrationCalls();
    // Keeps the leading calls only: a count of 2 leaves UnregisterFilter and RegisterFilter.
    expected.resize(c.callsMade);
    EXPECT_EQ(expected, recorder.calls);
    EXPECT_TRUE(KeyExists(ClassKeyName() + L"\\InprocServer32")) << "the COM entries stay written";
}

// An E_FAIL from UnregisterFilter does not stop the other three calls, and the result is still
// S_OK. A failed RegisterPin ends the sequence after three calls, so RegisterPinType is missing
// and the pin's error is returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, FallbackCases,
    ::testing::Values(FallbackCase{"AllSucceed", "", S_OK, 4, S_OK},
                      FallbackCase{"OldEntryResultIsSuperseded", "UnregisterFilter", E_FAIL, 4, S_OK},
                      FallbackCase{"FilterFailureEndsTheRecord", "RegisterFilter", E_FAIL, 2, E_FAIL},
                      FallbackCase{"PinFailureSkipsItsTypes", "RegisterPin", E_OUTOFMEMORY, 3, E_OUTOFMEMORY},
                      FallbackCase{"FileNotFoundCountsAsSuccess", "RegisterPinType",
                                   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 4, S_OK}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.label); });

TEST_F(MapperFallback, UnregistrationThroughOlderMapperRemovesOnlyTheFilterThenTheKey) {
    OfferOlderMapper(&recorder);
    ASSERT_EQ(S_OK, module.Register());
    // Drops the four calls made by Register, so the comparison below sees the calls of Unregister
    // alone.
    recorder.calls.clear();
    EXPECT_EQ(S_OK, module.Unregister()) << "file not found counts as success";
    EXPECT_EQ(std::vector<std::string>{"UnregisterFilter " + Text(Module().clsid)}, recorder.calls);
    EXPECT_FALSE(KeyExists(ClassKeyName()));
}

// A mapper failure other than file not found must end unregistration before the class key is
// deleted. The entries left here are removed by TearDown through the runtime's own mapper.
TEST_F(MapperFallback, FailedMapperUnregistrationKeepsTheComEntries) {
    OfferOlderMapper(&recorder);
    ASSERT_EQ(S_OK, module.Register());
    recorder.failingCall = "UnregisterFilter";
    recorder.failure = E_FAIL;
    EXPECT_EQ(E_FAIL, module.Unregister());
    EXPECT_TRUE(KeyExists(ClassKeyName() + L"\\InprocServer32"));
}

// Both creations fail, with REGDB_E_CLASSNOTREG first and E_ACCESSDENIED second, and the module
// must return the second. The key check after Unregister shows that nothing was deleted without a
// mapper.
TEST_F(MapperFallback, NoMapperAtAllAnswersTheSecondCreationFailure) {
    OfferOlderMapper(nullptr);
    EXPECT_EQ(kMapperRefusal, module.Register());
    EXPECT_TRUE(KeyExists(ClassKeyName() + L"\\InprocServer32")) << "registration leaves the COM entries";
    EXPECT_EQ(kMapperRefusal, module.Unregister());
    EXPECT_TRUE(KeyExists(ClassKeyName() + L"\\InprocServer32")) << "unregistration leaves the COM entries";
}

}  // namespace
