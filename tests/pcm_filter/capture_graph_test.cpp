// The filter where capture applications put it: the pin's capture category
// and its stream-config answers, and the graph that the runtime's Capture
// Graph Builder makes of it (capture branch through a Sample Grabber, and a
// preview branch through the Smart Tee the builder adds), run in both
// delivery modes (paced also without a clock, as a recording graph runs) with
// the capture branch's audio compared sample by sample.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pcm_graph.h"
#include "tolvane.h"

namespace pcm_test {
namespace {

using graph_test::CreateRuntimeFilter;
using graph_test::WaitUntil;

template <typename T>
kit::ComPtr<T> Query(IUnknown* object, REFIID iid) {
    kit::ComPtr<T> result;
    if (object) object->QueryInterface(iid, result.PutVoid());
    return result;
}

using CapturePin = PcmTest;

TEST_F(CapturePin, AnswersItsCategoryReadOnly) {
    ASSERT_EQ(S_OK, pcm->Create());
    auto pin = graph_test::FirstPin(pcm->filterRef.Get(), PINDIR_OUTPUT);
    auto property = Query<IKsPropertySet>(pin.Get(), IID_IKsPropertySet);
    ASSERT_TRUE(property);
    EXPECT_EQ(Query<IUnknown>(pin.Get(), IID_IUnknown).Get(),
              Query<IUnknown>(property.Get(), IID_IUnknown).Get());

    GUID category = GUID_NULL;
    DWORD returned = 0;
    EXPECT_EQ(S_OK,
              property->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category,
                            &returned));
    EXPECT_TRUE(IsEqualGUID(PIN_CATEGORY_CAPTURE, category));
    EXPECT_EQ(sizeof(GUID), returned);
    EXPECT_EQ(S_OK,
              property->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category,
                            nullptr))
        << "the returned size is optional";
    returned = 0;
    EXPECT_EQ(S_OK,
              property->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr, 0, &returned))
        << "asking for the size alone";
    EXPECT_EQ(sizeof(GUID), returned);

    const struct {
        const char* what;
        const GUID* set;
        DWORD id;
        DWORD bytes;
        bool withData, withSize;
        HRESULT expected;
    } getCases[] = {
        {"another set", &PIN_CATEGORY_PREVIEW, AMPROPERTY_PIN_CATEGORY, sizeof(GUID), true, true,
         E_PROP_SET_UNSUPPORTED},
        {"the medium", &AMPROPSETID_Pin, AMPROPERTY_PIN_MEDIUM, sizeof(GUID), true, true,
         E_PROP_ID_UNSUPPORTED},
        {"a buffer too small", &AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, sizeof(GUID) - 1, true, true,
         E_UNEXPECTED},
        {"neither buffer nor size", &AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, 0, false, false, E_POINTER}};
    for (const auto& c : getCases) {
        GUID out = GUID_NULL;
        DWORD size = 0;
        EXPECT_EQ(c.expected,
                  property->Get(*c.set, c.id, nullptr, 0, c.withData ? &out : nullptr, c.bytes,
                                c.withSize ? &size : nullptr))
            << c.what;
        EXPECT_TRUE(IsEqualGUID(GUID_NULL, out)) << c.what << ": nothing written";
    }

    DWORD support = 0;
    EXPECT_EQ(S_OK, property->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support));
    EXPECT_EQ(static_cast<DWORD>(KSPROPERTY_SUPPORT_GET), support) << "read-only";
    EXPECT_EQ(E_PROP_ID_UNSUPPORTED,
              property->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_MEDIUM, &support));
    EXPECT_EQ(E_PROP_SET_UNSUPPORTED, property->QuerySupported(GUID_NULL, AMPROPERTY_PIN_CATEGORY, &support));
    GUID preview = PIN_CATEGORY_PREVIEW;
    EXPECT_EQ(E_PROP_ID_UNSUPPORTED,
              property->Set(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &preview, sizeof preview));
    EXPECT_EQ(E_PROP_SET_UNSUPPORTED,
              property->Set(GUID_NULL, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &preview, sizeof preview));
    ASSERT_EQ(S_OK,
              property->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category,
                            &returned));
    EXPECT_TRUE(IsEqualGUID(PIN_CATEGORY_CAPTURE, category)) << "still a capture pin";
}

// The one PCM type, as format, capability and the only type SetFormat takes.
TEST_F(CapturePin, StreamConfigReportsAndTakesOnlyTheOneType) {
    ASSERT_EQ(S_OK, pcm->Assemble());
    auto config = Query<IAMStreamConfig>(pcm->out.Get(), IID_IAMStreamConfig);
    ASSERT_TRUE(config);
    kit::MediaType offered;
    ASSERT_EQ(S_OK, pcm->stream->TypeAtPosition(0, &offered));

    int count = 0, size = 0;
    ASSERT_EQ(S_OK, config->GetNumberOfCapabilities(&count, &size));
    EXPECT_EQ(1, count);
    EXPECT_EQ(static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)), size);

    AM_MEDIA_TYPE* format = nullptr;
    ASSERT_EQ(S_OK, config->GetFormat(&format));
    ASSERT_TRUE(format);
    EXPECT_TRUE(offered.SameTypeAndFormat(*format)) << "unconnected: the type the pin offers";
    kit::DeleteMediaType(format);

    AM_MEDIA_TYPE* capsType = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(S_OK, config->GetStreamCaps(0, &capsType, reinterpret_cast<BYTE*>(&caps)));
    ASSERT_TRUE(capsType);
    EXPECT_TRUE(offered.SameTypeAndFormat(*capsType));
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, caps.guid));
    EXPECT_EQ(1u, caps.MinimumChannels);
    EXPECT_EQ(1u, caps.MaximumChannels);
    EXPECT_EQ(16u, caps.MinimumBitsPerSample);
    EXPECT_EQ(16u, caps.MaximumBitsPerSample);
    EXPECT_EQ(8000u, caps.MinimumSampleFrequency);
    EXPECT_EQ(8000u, caps.MaximumSampleFrequency);

    // The type with another rate, and with two channels.
    kit::MediaType otherRate(*capsType), stereo(*capsType);
    reinterpret_cast<WAVEFORMATEX*>(otherRate.Format())->nSamplesPerSec = 11025;
    reinterpret_cast<WAVEFORMATEX*>(stereo.Format())->nChannels = 2;
    const struct {
        const char* what;
        AM_MEDIA_TYPE* type;
        HRESULT expected;
    } sets[] = {{"its own type", capsType, S_OK},
                {"another rate", &otherRate, VFW_E_INVALIDMEDIATYPE},
                {"two channels", &stereo, VFW_E_INVALIDMEDIATYPE},
                {"null", nullptr, E_POINTER}};
    for (const auto& c : sets) EXPECT_EQ(c.expected, config->SetFormat(c.type)) << c.what << ", unconnected";

    AM_MEDIA_TYPE* none = capsType;
    EXPECT_EQ(S_FALSE, config->GetStreamCaps(1, &none, reinterpret_cast<BYTE*>(&caps))) << "past the one";
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(E_INVALIDARG, config->GetStreamCaps(-1, &none, reinterpret_cast<BYTE*>(&caps)));
    EXPECT_EQ(E_POINTER, config->GetStreamCaps(0, nullptr, reinterpret_cast<BYTE*>(&caps)));
    EXPECT_EQ(E_POINTER, config->GetStreamCaps(0, &none, nullptr));
    EXPECT_EQ(E_POINTER, config->GetFormat(nullptr));
    EXPECT_EQ(E_POINTER, config->GetNumberOfCapabilities(nullptr, &size));

    // Connected the answers stay; running, no format is taken. Without a
    // clock: the runtime's system clock, released right after so short a
    // run, now and then never lets the graph's release return.
    ASSERT_EQ(S_OK, pcm->Connect());
    ASSERT_EQ(S_OK, pcm->graph->ConnectDirect(pcm->grabberOut.Get(), pcm->rendererIn.Get(), nullptr));
    ASSERT_EQ(S_OK, Query<IMediaFilter>(pcm->graph.Get(), IID_IMediaFilter)->SetSyncSource(nullptr));
    for (const auto& c : sets) EXPECT_EQ(c.expected, config->SetFormat(c.type)) << c.what << ", connected";
    ASSERT_EQ(S_OK, config->GetFormat(&format));
    EXPECT_TRUE(offered.SameTypeAndFormat(*format));
    kit::DeleteMediaType(format);
    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
    ASSERT_TRUE(WaitUntil([&] { return pcm->filter->State() == State_Running; }, 5000));
    EXPECT_EQ(VFW_E_NOT_STOPPED, config->SetFormat(capsType));
    ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));
    EXPECT_EQ(S_OK, config->SetFormat(capsType));
    kit::DeleteMediaType(capsType);
}

// The delivery modes a capture graph can run in, with the graph's clock and,
// paced, without one (a recording graph whose sink never waits).
struct CaptureCase {
    const char* name;
    bool paced;
    bool clock;
};

class CaptureGraph : public PcmTest, public ::testing::WithParamInterface<CaptureCase> {
protected:
    // What a capture application does: the builder on an empty graph with
    // the source, the capture branch rendered into a Sample Grabber and a
    // Null Renderer, then the preview branch into a second Null Renderer.
    void BuildWithTheBuilder() {
        ASSERT_EQ(S_OK, pcm->Create());
        pcm->graph = graph_test::CreateGraph();
        ASSERT_TRUE(pcm->graph);
        ASSERT_EQ(S_OK, pcm->graph->QueryInterface(IID_IMediaControl, pcm->control.PutVoid()));
        ASSERT_EQ(S_OK, pcm->graph->AddFilter(pcm->filterRef.Get(), L"PCM source"));
        ASSERT_EQ(S_OK, kit::CreateInstance(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2, builder));
        ASSERT_EQ(S_OK, builder->SetFiltergraph(pcm->graph.Get()));

        pcm->grabber = CreateRuntimeFilter(graph_test::kSampleGrabber);
        pcm->renderer = CreateRuntimeFilter(graph_test::kNullRenderer);
        preview = CreateRuntimeFilter(graph_test::kNullRenderer);
        ASSERT_TRUE(pcm->grabber && pcm->renderer && preview);
        ASSERT_EQ(S_OK, pcm->graph->AddFilter(pcm->grabber.Get(), L"Grabber"));
        ASSERT_EQ(S_OK, pcm->graph->AddFilter(pcm->renderer.Get(), L"Capture renderer"));
        ASSERT_EQ(S_OK, pcm->graph->AddFilter(preview.Get(), L"Preview renderer"));
        auto sampleGrabber = Query<ISampleGrabber>(pcm->grabber.Get(), IID_ISampleGrabber);
        ASSERT_TRUE(sampleGrabber);
        ASSERT_EQ(S_OK, sampleGrabber->SetCallback(&pcm->recorder, 0));

        ASSERT_EQ(S_OK,
                  builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, pcm->filterRef.Get(),
                                        pcm->grabber.Get(), pcm->renderer.Get()));
        // No preview pin of its own: the builder puts its Smart Tee behind the capture pin.
        ASSERT_EQ(VFW_S_NOPREVIEWPIN,
                  builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Audio, pcm->filterRef.Get(),
                                        nullptr, preview.Get()));
        pcm->out = graph_test::FirstPin(pcm->filterRef.Get(), PINDIR_OUTPUT);
        ASSERT_TRUE(pcm->out);
    }
    void TearDown() override {
        preview.Reset();
        builder.Reset();
        PcmTest::TearDown();
    }

    kit::ComPtr<ICaptureGraphBuilder2> builder;
    kit::ComPtr<IBaseFilter> preview;
};

TEST_P(CaptureGraph, RunsThroughTheSmartTeeWithTheCaptureBranchExact) {
    BuildWithTheBuilder();
    if (HasFatalFailure()) return;

    // Found by category, as capture applications look for it.
    kit::ComPtr<IPin> found;
    ASSERT_EQ(S_OK,
              builder->FindPin(pcm->filterRef.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio,
                               FALSE, 0, found.Put()));
    EXPECT_EQ(pcm->out.Get(), found.Get());
    kit::ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(S_OK,
              builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, pcm->filterRef.Get(),
                                     IID_IAMStreamConfig, config.PutVoid()));
    EXPECT_EQ(Query<IUnknown>(pcm->out.Get(), IID_IUnknown).Get(),
              Query<IUnknown>(config.Get(), IID_IUnknown).Get());

    kit::ComPtr<IBaseFilter> tee;
    kit::ComPtr<IPin> downstream;
    ASSERT_EQ(S_OK, pcm->out->ConnectedTo(downstream.Put()));
    PIN_INFO info{};
    ASSERT_EQ(S_OK, downstream->QueryPinInfo(&info));
    tee = kit::ComPtr<IBaseFilter>::Adopt(info.pFilter);
    CLSID teeClass = GUID_NULL;
    ASSERT_EQ(S_OK, tee->GetClassID(&teeClass));
    EXPECT_TRUE(IsEqualGUID(CLSID_SmartTee, teeClass)) << "the pin feeds the builder's Smart Tee";

    kit::ComPtr<IPcmPacedDelivery> pacing =
        Query<IPcmPacedDelivery>(pcm->filterRef.Get(), IID_IPcmPacedDelivery);
    ASSERT_TRUE(pacing);
    // A generous target: the test's own pushes come late under load.
    if (GetParam().paced) { ASSERT_EQ(S_OK, pacing->SetPacing(TRUE, 200)); }
    if (!GetParam().clock) {
        ASSERT_EQ(S_OK, Query<IMediaFilter>(pcm->graph.Get(), IID_IMediaFilter)->SetSyncSource(nullptr));
    }

    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
    ASSERT_TRUE(WaitUntil([&] { return pcm->filter->State() == State_Running; }, 5000));
    OAFilterState state = State_Stopped;
    ASSERT_EQ(S_OK, pcm->control->GetState(5000, &state)) << "every branch completes its pause";
    EXPECT_EQ(State_Running, state);

    // The Smart Tee hands the pin's allocator on to both branches: the pin
    // has one buffer more than it asks for elsewhere.
    auto negotiation = Query<IAMBufferNegotiation>(pcm->out.Get(), IID_IAMBufferNegotiation);
    ALLOCATOR_PROPERTIES agreed{};
    ASSERT_EQ(S_OK, negotiation->GetAllocatorProperties(&agreed));
    EXPECT_EQ(2, agreed.cBuffers);
    EXPECT_EQ(TOLVANE_DEFAULT_BUFFER_BYTES, agreed.cbBuffer);

    // One second in 20 ms packets at real-time pace.
    const auto audio = Counting(8000);
    for (size_t at = 0; at < audio.size(); at += 160) {
        ASSERT_EQ(320u, pcm->Push(&audio[at], 320));
        Sleep(20);
    }
    ASSERT_TRUE(WaitUntil([&] { return pcm->recorder.AudioSamples() >= audio.size(); }, 5000))
        << pcm->recorder.AudioSamples() << " samples of audio reached the capture branch";
    const auto samples = pcm->recorder.Samples();
    ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));

    PcmPacingStatus status{};
    ASSERT_EQ(S_OK, pacing->GetPacing(&status));
    const LONG expectedMode = !GetParam().paced ? PCM_PACING_OFF
        : GetParam().clock                      ? PCM_PACING_ON_CLOCK
                                                : PCM_PACING_OWN_CLOCK;
    EXPECT_EQ(expectedMode, status.mode);
    EXPECT_EQ(0, status.drops);
    EXPECT_EQ(audio, AudioOf(samples)) << "the capture branch has exactly the pushed audio, in order";
    for (size_t i = 1; i < samples.size(); ++i) {
        ASSERT_TRUE(samples[i].hasTime);
        EXPECT_LT(samples[i - 1].start, samples[i].start) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, CaptureGraph,
                         ::testing::Values(CaptureCase{"Default", false, true},
                                           CaptureCase{"Paced", true, true},
                                           CaptureCase{"PacedWithoutAClock", true, false}),
                         [](const ::testing::TestParamInfo<CaptureCase>& info) {
                             return std::string(info.param.name);
                         });

// Where no downstream filter hands the allocator on, the pin keeps the one
// buffer it asks for, running as well (without a clock, as above).
TEST_F(CapturePin, APlainChainKeepsTheOneBuffer) {
    ASSERT_EQ(S_OK, pcm->Build(/*clock=*/false));
    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
    ASSERT_TRUE(pcm->recorder.WaitForCount(2, 5000));
    ALLOCATOR_PROPERTIES agreed{};
    ASSERT_EQ(S_OK,
              Query<IAMBufferNegotiation>(pcm->out.Get(), IID_IAMBufferNegotiation)
                  ->GetAllocatorProperties(&agreed));
    EXPECT_EQ(1, agreed.cBuffers);
    ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));
}

}  // namespace
}  // namespace pcm_test
