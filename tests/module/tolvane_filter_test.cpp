// Tolvane.ax's filter as seen by the module's unload rule: a filter and its
// pin keep the module loaded until the last of them is released, and a
// worker thread that is still leaving keeps it after that.
#include <gtest/gtest.h>

#include <dshow.h>
#include <qedit.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "com_ptr.h"
#include "graph_helpers.h"
#include "handle.h"
#include "module_under_test.h"
#include "tolvane.h"

namespace {

using kit::ComPtr;

// Ends the process with a message if the scope lasts longer than its bound.
class Watchdog {
public:
    // Members are initialized in the order of their declaration, so the thread must stay the last
    // one: Watch reads the event and the bound as soon as it starts.
    explicit Watchdog(DWORD milliseconds)
        : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          milliseconds_(milliseconds),
          thread_(CreateThread(nullptr, 0, &Watchdog::Watch, this, 0, nullptr)) {}
    // Waits for the thread to end before the members go, because Watch still uses them through its
    // pointer to this object.
    ~Watchdog() {
        SetEvent(done_.Get());
        WaitForSingleObject(thread_.Get(), INFINITE);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    static DWORD WINAPI Watch(void* self) {
        auto* dog = static_cast<Watchdog*>(self);
        // The event set by the destructor ends the watch quietly. Other results end the whole
        // process, since a hung test cannot be unwound from another thread.
        if (WaitForSingleObject(dog->done_.Get(), dog->milliseconds_) == WAIT_OBJECT_0) return 0;
        std::fprintf(stderr, "watchdog: the test hung\n");
        std::fflush(stderr);
        ExitProcess(3);
    }

    kit::UniqueHandle done_;
    const DWORD milliseconds_;
    kit::UniqueHandle thread_;
};

template <typename Predicate>
bool WaitUntil(Predicate predicate, DWORD milliseconds) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32. The predicate is tried at least once, even with a bound of 0.
    const DWORD begin = GetTickCount();
    while (!predicate()) {
        if (GetTickCount() - begin > milliseconds) return false;
        Sleep(1);
    }
    return true;
}

TEST(TolvaneObjects, CanUnloadNowThroughTheLivesOfFactoryFilterAndPin) {
    ComApartment apartment;
    LoadedModule module;
    ASSERT_TRUE(module);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, module.GetClassObject(Module().clsid, IID_IClassFactory, factory.PutVoid()));
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()));
    // With the factory released, the filter alone must account for the S_FALSE below.
    factory.Reset();
    EXPECT_EQ(S_FALSE, module.CanUnloadNow()) << "filter alive";

    ComPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, filter->EnumPins(pins.Put()));
    ComPtr<IPin> pin;
    ASSERT_EQ(S_OK, pins->Next(1, pin.Put(), nullptr));
    // The enumerator and then the filter pointer are released, so the pin is the one reference
    // left to hold the module.
    pins.Reset();
    filter.Reset();
    EXPECT_EQ(S_FALSE, module.CanUnloadNow()) << "the pin's reference holds the filter";

    pin.Reset();
    EXPECT_EQ(S_OK, module.CanUnloadNow()) << "filter and pin gone";
}

// Everything a host holds of its graph, dropped in the grabber's callback for
// the third sample: the last release of the filter comes on its worker
// thread. The module must stay until that worker has left, and unload then.
struct DroppingHost : kit::GrabberCallback {
    const LoadedModule* module = nullptr;
    ComPtr<IBaseFilter> filter, grabber, renderer;
    ComPtr<IPcmStreamPush> push;
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    std::atomic<int> seen{0};
    std::atomic<bool> dropped{false};
    // Starts as a value CanUnloadNow is not expected to give, so a callback that never asked is
    // told apart from one that got S_OK or S_FALSE.
    std::atomic<HRESULT> unloadWhileOnTheWorker{E_PENDING};

    // Runs on the source's worker thread. The counter lets exactly one call, the third, drop the
    // references; the others just pass their sample.
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample*) override {
        if (++seen != 3) return S_OK;
        push.Reset();
        filter.Reset();
        control.Reset();
        renderer.Reset();
        grabber.Reset();
        graph.Reset();  // stops the graph, takes it apart and releases the filter
        // Asked while this callback is still on the worker's stack, so the answer must be S_FALSE
        // although the filter has been released. It is stored before the dropped flag is set, so
        // the test finds it there once it sees the flag.
        unloadWhileOnTheWorker = module->CanUnloadNow();
        dropped = true;
        return S_OK;
    }
};

TEST(TolvaneObjects, LastReleaseOnTheWorkerThreadHoldsTheModuleUntilTheWorkerHasLeft) {
    // The three waits below are bounded by 5 seconds each, 15 in all, so 20 seconds leaves them
    // room to fail by themselves. The watchdog is for a call that never returns, such as a release
    // that waits for its own thread.
    Watchdog watchdog(20000);
    ComApartment apartment;
    // Held by pointer so that the test can let go of the module before its end. It is declared
    // before the host, so on an early return the host's interfaces are released while the module
    // is still loaded.
    auto module = std::make_unique<LoadedModule>();
    ASSERT_TRUE(*module);
    DroppingHost host;
    host.module = module.get();
    {
        // The scope releases the factory, which would otherwise be one more reference into the
        // module.
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(S_OK, module->GetClassObject(Module().clsid, IID_IClassFactory, factory.PutVoid()));
        ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter, host.filter.PutVoid()));
    }
    ASSERT_EQ(S_OK, host.filter->QueryInterface(IID_IPcmStreamPush, host.push.PutVoid()));
    ASSERT_EQ(S_OK, kit::CreateInstance(CLSID_FilterGraph, IID_IGraphBuilder, host.graph));
    ASSERT_EQ(S_OK, host.graph->QueryInterface(IID_IMediaControl, host.control.PutVoid()));
    host.grabber = kit::CreateRuntimeFilter(kit::kSampleGrabber);
    host.renderer = kit::CreateRuntimeFilter(kit::kNullRenderer);
    ASSERT_TRUE(host.grabber && host.renderer);
    ASSERT_EQ(S_OK, host.graph->AddFilter(host.filter.Get(), L"PCM source"));
    ASSERT_EQ(S_OK, host.graph->AddFilter(host.grabber.Get(), L"Grabber"));
    ASSERT_EQ(S_OK, host.graph->AddFilter(host.renderer.Get(), L"Renderer"));
    {
        // The pins and interfaces used for wiring are released at the end of this scope. A pin
        // kept here would hold the filter, and the release in the callback would no longer be the
        // last.
        ComPtr<ISampleGrabber> sampleGrabber;
        ASSERT_EQ(S_OK, host.grabber->QueryInterface(IID_ISampleGrabber, sampleGrabber.PutVoid()));
        // The 0 selects SampleCB instead of BufferCB.
        ASSERT_EQ(S_OK, sampleGrabber->SetCallback(&host, 0));
        ComPtr<IPin> out = kit::FirstPin(host.filter.Get(), PINDIR_OUTPUT);
        ComPtr<IPin> grabberIn = kit::FirstPin(host.grabber.Get(), PINDIR_INPUT);
        ComPtr<IPin> grabberOut = kit::FirstPin(host.grabber.Get(), PINDIR_OUTPUT);
        ComPtr<IPin> rendererIn = kit::FirstPin(host.renderer.Get(), PINDIR_INPUT);
        ASSERT_EQ(S_OK, host.graph->ConnectDirect(out.Get(), grabberIn.Get(), nullptr));
        ASSERT_EQ(S_OK, host.graph->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr));
        ComPtr<IMediaFilter> graphFilter;
        ASSERT_EQ(S_OK, host.graph->QueryInterface(IID_IMediaFilter, graphFilter.PutVoid()));
        ASSERT_EQ(S_OK, graphFilter->SetSyncSource(nullptr));  // free-running
    }
    std::vector<SHORT> samples(4000, 1000);
    // 4000 samples of 2 bytes each.
    ULONG bytes = 8000;
    ASSERT_EQ(S_OK, host.push->PushPcm(0, samples.data(), &bytes));
    // Run may answer S_FALSE while the graph is still changing state, so success codes other than
    // S_OK pass too.
    ASSERT_TRUE(SUCCEEDED(host.control->Run()));

    ASSERT_TRUE(WaitUntil([&] { return host.dropped.load(); }, 5000))
        << "the releases in the callback returned";
    EXPECT_EQ(S_FALSE, host.unloadWhileOnTheWorker.load()) << "its worker still runs the module's code";
    // The flag is set inside the callback, before the worker has returned through the module's
    // code, so the change to S_OK is polled for and not expected at once.
    EXPECT_TRUE(WaitUntil([&] { return module->CanUnloadNow() == S_OK; }, 5000)) << "the worker has left";
    module.reset();
    // GetModuleHandleW adds no reference to the module, so the polling cannot keep it loaded.
    EXPECT_TRUE(WaitUntil([] { return GetModuleHandleW(Module().path.c_str()) == nullptr; }, 5000))
        << "the module unloads";
}

}  // namespace
