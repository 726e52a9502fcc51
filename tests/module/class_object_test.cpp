// Class objects of the module: DllGetClassObject, the class-factory object and
// DllCanUnloadNow, seen through the module's exports after LoadLibrary.
#include <gtest/gtest.h>

#include <strmif.h>

#include "com_ptr.h"
#include "module_under_test.h"

namespace {

using kit::ComPtr;

// {5D3B2B73-4C1E-4F0E-9A53-3B1E6D0C9E11}: a class no module serves.
const CLSID kForeignClass = {0x5d3b2b73, 0x4c1e, 0x4f0e, {0x9a, 0x53, 0x3b, 0x1e, 0x6d, 0x0c, 0x9e, 0x11}};

class ClassObjects : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests may call the module
    // without checking again that it loaded.
    void SetUp() override { ASSERT_TRUE(module) << "cannot load the module with its exports"; }

    // Gets a fresh class object on each call. A failure is only recorded, since an ASSERT cannot
    // be used in a function that returns a value, and the test then goes on with whatever pointer
    // was stored.
    ComPtr<IClassFactory> Factory() {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(S_OK, module.GetClassObject(Module().clsid, IID_IClassFactory, factory.PutVoid()));
        return factory;
    }

    // Declared before the module, so it is built first and destroyed last: the library is freed
    // while the apartment still exists.
    ComApartment apartment;
    LoadedModule module;
};

// An outer object for aggregation: counts the references its inner object
// forwards to it.
class CountingOuter : public IUnknown {
public:
    // Refuses every interface, so a query that succeeds in an aggregation test must have been
    // answered by the inner object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
    // Reaching zero deletes nothing, because the tests keep this object on the stack.
    ULONG STDMETHODCALLTYPE Release() override { return --count; }
    // Starts at one for the test's own reference. A reading of 1 therefore means that the inner
    // object holds nothing here, and 2 means one forwarded reference.
    ULONG count = 1;
};

struct GetClassObjectCase {
    const char* label;
    bool ownClass;
    const IID* iid;
    HRESULT expected;
};

class GetClassObjectCases : public ClassObjects, public ::testing::WithParamInterface<GetClassObjectCase> {};

// Every row runs the same call, and only the expected result decides which checks follow. Failing
// rows must leave null behind, while successful rows walk the reference count down to zero by
// hand.
TEST_P(GetClassObjectCases, AnswersAndCreatesOnlyOnSuccess) {
    const GetClassObjectCase& c = GetParam();
    // A stale value in the out pointer, as a careless caller leaves it.
    IUnknown* object = reinterpret_cast<IUnknown*>(&object);
    ASSERT_EQ(c.expected,
              module.GetClassObject(c.ownClass ? Module().clsid : kForeignClass, *c.iid,
                                    reinterpret_cast<void**>(&object)));
    if (c.expected != S_OK) {
        // The pointer held its own address before the call, so null here proves that the call
        // wrote to it.
        EXPECT_EQ(nullptr, object) << "every failure stores null";
    } else {
        ASSERT_NE(nullptr, object);
        EXPECT_EQ(S_FALSE, module.CanUnloadNow());
        // AddRef answers the new count, so 2 means the object arrived with exactly one reference.
        // The Release below undoes this before the query adds its own.
        EXPECT_EQ(2u, object->AddRef()) << "a new class object has one reference";
        EXPECT_EQ(1u, object->Release());
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(S_OK, object->QueryInterface(IID_IClassFactory, factory.PutVoid()));
        EXPECT_EQ(static_cast<IUnknown*>(factory.Get()), object) << "one pointer serves both interfaces";
        // Gives back the reference the query added, 2 to 1, so that the raw Release below is the
        // last one and answers 0.
        factory.Reset();
        EXPECT_EQ(0u, object->Release());
    }
    // Checked after failures too, where a class object created and then forgotten would still hold
    // the module.
    EXPECT_EQ(S_OK, module.CanUnloadNow()) << "nothing may stay alive";
}

// The interface test comes before the class lookup.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetClassObjectCases,
    ::testing::Values(GetClassObjectCase{"OwnClassFactory", true, &IID_IClassFactory, S_OK},
                      GetClassObjectCase{"OwnUnknown", true, &IID_IUnknown, S_OK},
                      GetClassObjectCase{"OwnBaseFilter", true, &IID_IBaseFilter, E_NOINTERFACE},
                      GetClassObjectCase{"ForeignClassFactory", false, &IID_IClassFactory,
                                         CLASS_E_CLASSNOTAVAILABLE},
                      GetClassObjectCase{"ForeignBaseFilter", false, &IID_IBaseFilter, E_NOINTERFACE}),
    [](const ::testing::TestParamInfo<GetClassObjectCase>& info) { return std::string(info.param.label); });

// Both pointers are held while they are compared; had the first been released earlier, the second
// could have been given the same address.
TEST_F(ClassObjects, EveryCallCreatesANewClassObject) {
    ComPtr<IClassFactory> first = Factory();
    ComPtr<IClassFactory> second = Factory();
    EXPECT_NE(first.Get(), second.Get());
    first.Reset();
    EXPECT_EQ(S_FALSE, module.CanUnloadNow()) << "the second class object is still alive";
    second.Reset();
    EXPECT_EQ(S_OK, module.CanUnloadNow());
}

TEST_F(ClassObjects, FactoryQueryInterface) {
    ComPtr<IClassFactory> factory = Factory();
    EXPECT_EQ(E_POINTER, factory->QueryInterface(IID_IUnknown, nullptr));
    // Any non-null value would do; the variable's own address serves, so that the null check below
    // shows a write by the failed query.
    void* other = &other;
    EXPECT_EQ(E_NOINTERFACE, factory->QueryInterface(IID_IBaseFilter, &other));
    EXPECT_EQ(nullptr, other);
}

// COM lets an aggregated object be created only through IUnknown, because the outer object needs
// the inner one's own IUnknown to control its life. Asking for IPersist with an outer object must
// therefore fail, with null stored and the outer count still 1.
TEST_F(ClassObjects, CreateInstanceRejectsNullOutAndAggregatedOtherInterface) {
    ComPtr<IClassFactory> factory = Factory();
    EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IUnknown, nullptr));
    CountingOuter outer;
    void* out = &out;
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(&outer, IID_IPersist, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(1u, outer.count);
    factory.Reset();
    EXPECT_EQ(S_OK, module.CanUnloadNow()) << "no object may be left behind";
}

// The class exists but the created object lacks the requested interface. The factory's own
// reference is dropped before the last check, so only a leaked object could still answer S_FALSE.
TEST_F(ClassObjects, CreateInstanceWithUnsupportedInterfaceDestroysTheObject) {
    ComPtr<IClassFactory> factory = Factory();
    void* out = &out;
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IClassFactory, &out));
    EXPECT_EQ(nullptr, out);
    factory.Reset();
    EXPECT_EQ(S_OK, module.CanUnloadNow());
}

TEST_F(ClassObjects, AggregatedInstanceForwardsToItsOuterObject) {
    ComPtr<IClassFactory> factory = Factory();
    CountingOuter outer;
    ComPtr<IUnknown> inner;
    ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, inner.PutVoid()));
    EXPECT_EQ(1u, outer.count) << "the inner IUnknown holds no reference on the outer object";

    // A raw pointer, so that its Release happens at a chosen point and the outer count can be read
    // just before and just after.
    IPersist* persist = nullptr;
    // This query reaches the inner object's own IUnknown. Sent to the outer object instead, it
    // would come back with E_NOINTERFACE.
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)));
    EXPECT_EQ(2u, outer.count) << "a secondary interface's reference goes to the outer object";
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(S_OK, persist->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(Module().clsid, clsid));
    persist->Release();
    EXPECT_EQ(1u, outer.count);

    factory.Reset();
    EXPECT_EQ(S_FALSE, module.CanUnloadNow()) << "the aggregated object is alive";
    // The last reference to the inner object, which destroys it. The outer object is declared
    // earlier and so outlives it even if an assertion ends the test early.
    inner.Reset();
    EXPECT_EQ(S_OK, module.CanUnloadNow());
}

TEST_F(ClassObjects, CanUnloadNowThroughTheLivesOfFactoryAndObject) {
    EXPECT_EQ(S_OK, module.CanUnloadNow()) << "directly after loading";
    ComPtr<IClassFactory> factory = Factory();
    EXPECT_EQ(S_FALSE, module.CanUnloadNow()) << "class object alive";
    ComPtr<IUnknown> object;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, object.PutVoid()));
    factory.Reset();
    EXPECT_EQ(S_FALSE, module.CanUnloadNow()) << "object alive";
    object.Reset();
    EXPECT_EQ(S_OK, module.CanUnloadNow()) << "everything released";
}

// Follows one lock count through 1, 0, -1, 0, 1 and back to 0. Before each CanUnloadNow the class
// objects are released, so that the answer depends on the lock count alone.
TEST_F(ClassObjects, LockServerHoldsTheModuleAndMayGoBelowZero) {
    ComPtr<IClassFactory> factory = Factory();
    ComPtr<IClassFactory> other = Factory();
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    factory.Reset();
    other.Reset();
    EXPECT_EQ(S_FALSE, module.CanUnloadNow()) << "a server lock holds the module";

    factory = Factory();
    EXPECT_EQ(S_OK, factory->LockServer(FALSE)) << "the count is shared by all class objects";
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));  // below zero
    factory.Reset();
    EXPECT_EQ(S_OK, module.CanUnloadNow()) << "a count below zero does not hold the module";

    factory = Factory();
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));  // back to zero, not to one
    factory.Reset();
    EXPECT_EQ(S_OK, module.CanUnloadNow()) << "the count went below zero and came back to zero";
    factory = Factory();
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    factory.Reset();
    EXPECT_EQ(S_FALSE, module.CanUnloadNow());
    factory = Factory();
    // Takes the count from one back to zero, so the test ends without a server lock.
    factory->LockServer(FALSE);
}

}  // namespace
