// How the class-factory object treats what a creation function reports, with
// the test server's creation function told what to report.
#include <gtest/gtest.h>

#include "com_ptr.h"
#include "kit_test_server.h"
#include "module_under_test.h"

namespace {

struct OutcomeCase {
    const char* label;
    KitTestCreationOutcome outcome;
    HRESULT expected;
};

class CreationOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

// The outcome is set after the class object is obtained and holds for one creation only, as the
// server's creation function swaps it back to normal when it reads it.
TEST_P(CreationOutcomes, ResultAndNothingLeftAlive) {
    ComApartment apartment;
    LoadedModule module;
    ASSERT_TRUE(module);
    auto setOutcome = reinterpret_cast<SetCreationOutcomeFunction>(
        reinterpret_cast<void*>(GetProcAddress(module.Handle(), "KitTestServer_SetCreationOutcome")));
    ASSERT_NE(nullptr, setOutcome);

    kit::ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, module.GetClassObject(Module().clsid, IID_IClassFactory, factory.PutVoid()));
    setOutcome(GetParam().outcome);
    // Starts as a non-null value, so the null check below proves that the failed creation cleared
    // it.
    IUnknown* object = reinterpret_cast<IUnknown*>(&object);
    EXPECT_EQ(GetParam().expected,
              factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)));
    EXPECT_EQ(nullptr, object);
    factory.Reset();
    // With ObjectWithFailure the creation function does return an object, and the factory has to
    // destroy it. A leaked one would make this S_FALSE.
    EXPECT_EQ(S_OK, module.CanUnloadNow()) << "an object built with a failure must be destroyed";
}

// In the first row the creation function returns null and leaves the result at S_OK, so the
// factory itself must supply E_OUTOFMEMORY.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreationOutcomes,
    ::testing::Values(
        OutcomeCase{"NullWithoutFailureIsOutOfMemory", KitTestCreation_NullWithoutFailure, E_OUTOFMEMORY},
        OutcomeCase{"NullWithFailure", KitTestCreation_NullWithFailure, E_ACCESSDENIED},
        OutcomeCase{"ObjectWithFailureIsDestroyed", KitTestCreation_ObjectWithFailure, E_ACCESSDENIED}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.label); });

}  // namespace
