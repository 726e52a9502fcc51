// Tolvane.ax registered in the build's Wine prefix: created by CLSID through
// COM and streaming in a graph of the runtime's own filters; and the filter's
// IAMovieSetup, which must leave registration to the module's exports.
#include <gtest/gtest.h>

#include <dshow.h>

#include <vector>

#include "com_ptr.h"
#include "critical_section.h"
#include "graph_helpers.h"
#include "module_under_test.h"

#include <initguid.h>
#include <qedit.h>
#include "tolvane.h"

namespace {

using kit::ComPtr;

// The runtime's filters and pin lookup, shared with the host program.
using kit::FirstPin;
using kit::kNullRenderer;
using kit::kSampleGrabber;

// Collects every sample that passes the grabber, on the streaming thread.
class SampleCollector : public kit::GrabberCallback {
public:
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
        // A sample whose buffer cannot be read is skipped, and the callback still reports success
        // so that streaming goes on.
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data))) return S_OK;
        const auto* samples = reinterpret_cast<const short*>(data);
        kit::ScopedLock<kit::CriticalSection> hold(lock_);
        // The length is in bytes and a sample has two, so 320 bytes give 160 turns.
        for (long i = 0; i < sample->GetActualDataLength() / 2; ++i) {
            // Zeros are taken as silence wherever they stand, so pushed audio must contain none if
            // it is to be compared whole.
            if (samples[i] != 0) audio_.push_back(samples[i]);
        }
        return S_OK;
    }

    // The audio delivered so far, silence left out.
    std::vector<short> Audio() {
        // Returns a copy made under the lock, so the test can read it while the streaming thread
        // keeps appending.
        kit::ScopedLock<kit::CriticalSection> hold(lock_);
        return audio_;
    }

private:
    // Guards audio_, which the streaming thread fills and the test thread reads.
    kit::CriticalSection lock_;
    std::vector<short> audio_;
};

class RegisteredTolvane : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module);
        ASSERT_EQ(S_OK, module.Unregister());
    }
    void TearDown() override { EXPECT_EQ(S_OK, module.Unregister()); }

    ComApartment apartment;
    LoadedModule module;
};

TEST_F(RegisteredTolvane, CreatedThroughComStreamsWhatWasPushed) {
    // CoCreateInstance finds the class through the registry, and SetUp has just removed the
    // entries, so registration has to come first.
    ASSERT_EQ(0, RunRegsvr32(L"/s"));
    ComPtr<IBaseFilter> source;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_PcmSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               source.PutVoid()));
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()));
    ComPtr<IBaseFilter> grabber;
    ASSERT_EQ(
        S_OK,
        CoCreateInstance(kSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, grabber.PutVoid()));
    ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(
        S_OK,
        CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.PutVoid()));
    SampleCollector collector;
    {
        // The scope releases this interface before the graph is built; the callback stays set on
        // the grabber.
        ComPtr<ISampleGrabber> control;
        ASSERT_EQ(S_OK, grabber->QueryInterface(IID_ISampleGrabber, control.PutVoid()));
        ASSERT_EQ(S_OK, control->SetCallback(&collector, 0));
    }
    ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), L"source"));
    ASSERT_EQ(S_OK, graph->AddFilter(grabber.Get(), L"grabber"));
    ASSERT_EQ(S_OK, graph->AddFilter(renderer.Get(), L"renderer"));
    // ConnectDirect puts no other filter between the pins, and the null type leaves the format to
    // them. The temporary pointers from FirstPin live until the end of the whole statement, so the
    // raw pointers stay valid during the call.
    ASSERT_EQ(S_OK,
              graph->ConnectDirect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(),
                                   FirstPin(grabber.Get(), PINDIR_INPUT).Get(), nullptr));
    ASSERT_EQ(S_OK,
              graph->ConnectDirect(FirstPin(grabber.Get(), PINDIR_OUTPUT).Get(),
                                   FirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr));

    // Half a second of a tone without zero samples, so that silence can be told apart.
    std::vector<short> tone(4000);
    // A ramp from 1000 to 8900 in steps of 100 that starts again every 80 samples. It stays within
    // a short and never reaches 0, so the collector keeps all of it.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<short>(1000 + (i % 80) * 100);
    ComPtr<IPcmStreamPush> push;
    ASSERT_EQ(S_OK, source->QueryInterface(IID_IPcmStreamPush, push.PutVoid()));
    // Goes in as the size offered, 4000 samples or 8000 bytes, and comes back as the size taken,
    // which is checked below.
    ULONG bytes = static_cast<ULONG>(tone.size() * 2);
    // Pushed after the pins are connected and before the graph runs, so the whole tone is already
    // waiting when streaming starts.
    ASSERT_EQ(S_OK, push->PushPcm(0, tone.data(), &bytes));
    ASSERT_EQ(tone.size() * 2, bytes) << "a connected pin takes the whole push";

    ComPtr<IMediaControl> control;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, control.PutVoid()));
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    std::vector<short> delivered;
    // Polls every 20 ms, at most 500 times, and stops early once 4000 nonzero samples have
    // arrived. On a timeout the comparison below fails with whatever was delivered.
    for (int waited = 0; waited < 10000 && delivered.size() < tone.size(); waited += 20) {
        Sleep(20);
        delivered = collector.Audio();
    }
    EXPECT_EQ(S_OK, control->Stop());
    // Compares values and order, so a lost, changed or swapped sample fails the test, while
    // silence before, within or after the tone does not.
    EXPECT_EQ(tone, delivered) << "the pushed audio, in order, between silence";

    control.Reset();
    push.Reset();
    // The graph is stopped by now. Removing a filter breaks its connections and drops the graph's
    // reference to it.
    graph->RemoveFilter(source.Get());
    graph->RemoveFilter(grabber.Get());
    graph->RemoveFilter(renderer.Get());
}

// Intelligent connect: with a renderer in the graph, Render on the output pin
// completes the graph by itself. Without one it would have to create an audio
// renderer, which needs a sound device this machine lacks (VFW_E_CANNOT_RENDER).
TEST_F(RegisteredTolvane, RenderOnTheOutputPinReachesARendererInTheGraph) {
    ASSERT_EQ(0, RunRegsvr32(L"/s"));
    ComPtr<IBaseFilter> source, renderer;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_PcmSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               source.PutVoid()));
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()));
    ASSERT_EQ(
        S_OK,
        CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.PutVoid()));
    ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), L"source"));
    ASSERT_EQ(S_OK, graph->AddFilter(renderer.Get(), L"renderer"));

    ComPtr<IPin> out = FirstPin(source.Get(), PINDIR_OUTPUT);
    // S_OK is asked for exactly, because Render also has success codes for a graph that was
    // completed only in part.
    ASSERT_EQ(S_OK, graph->Render(out.Get()));
    ComPtr<IPin> peer;
    ASSERT_EQ(S_OK, out->ConnectedTo(peer.Put()));
    // The peer is the null renderer's own input pin, which shows that Render used the filter
    // already in the graph and put nothing in between.
    EXPECT_EQ(FirstPin(renderer.Get(), PINDIR_INPUT).Get(), peer.Get());

    ComPtr<IMediaControl> control;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, control.PutVoid()));
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    // Nothing was pushed in this test, so the graph runs for a moment on a source without audio
    // and must still stop properly.
    Sleep(100);
    EXPECT_EQ(S_OK, control->Stop());
    control.Reset();
    // The pin pointers are released before their filters leave the graph.
    peer.Reset();
    out.Reset();
    graph->RemoveFilter(source.Get());
    graph->RemoveFilter(renderer.Get());
}

TEST_F(RegisteredTolvane, MovieSetupRegisterAnswersSFalseAndChangesNothing) {
    ComPtr<IClassFactory> factory;
    // The factory comes straight from the module's export, because the class is unregistered here
    // and COM could not find it.
    ASSERT_EQ(S_OK, module.GetClassObject(Module().clsid, IID_IClassFactory, factory.PutVoid()));
    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IAMovieSetup, setup.PutVoid()));
    // SetUp left nothing registered, so a key or entry found after this call could only have come
    // from it. S_FALSE is a success code, so a caller that tests with FAILED sees no error.
    EXPECT_EQ(S_FALSE, setup->Register());
    EXPECT_FALSE(KeyExists(ClassKeyName()));
    EXPECT_EQ(0, MapperEntries(MEDIATYPE_Audio));
    EXPECT_EQ(0, CategoryEntries());

    // The opposite direction: the export registers the module, and Unregister on the filter must
    // leave both the COM key and the mapper entry in place. TearDown removes them through the
    // export.
    ASSERT_EQ(S_OK, module.Register());
    EXPECT_EQ(S_FALSE, setup->Unregister());
    EXPECT_TRUE(KeyExists(ClassKeyName() + L"\\InprocServer32"));
    EXPECT_EQ(1, MapperEntries(MEDIATYPE_Audio));
}

}  // namespace
