// Tolvane.ax's filter as seen by the module's unload rule: a filter and its
// pin keep the module loaded until the last of them is released.
#include <gtest/gtest.h>

#include <dshow.h>

#include "com_ptr.h"
#include "module_under_test.h"

namespace {

using kit::ComPtr;

TEST(TolvaneObjects, CanUnloadNowThroughTheLivesOfFactoryFilterAndPin) {
    ComApartment apartment;
    LoadedModule module;
    ASSERT_TRUE(module);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, module.GetClassObject(Module().clsid, IID_IClassFactory, factory.PutVoid()));
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()));
    factory.Reset();
    EXPECT_EQ(S_FALSE, module.CanUnloadNow()) << "filter alive";

    ComPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, filter->EnumPins(pins.Put()));
    ComPtr<IPin> pin;
    ASSERT_EQ(S_OK, pins->Next(1, pin.Put(), nullptr));
    pins.Reset();
    filter.Reset();
    EXPECT_EQ(S_FALSE, module.CanUnloadNow()) << "the pin's reference holds the filter";

    pin.Reset();
    EXPECT_EQ(S_OK, module.CanUnloadNow()) << "filter and pin gone";
}

}  // namespace
