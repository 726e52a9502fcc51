// The filter in front of the runtime's audio renderer, built as a host
// builds it: the filter alone in a graph, IGraphBuilder::Render on its pin.
// Each test process has a sound server of its own with a null sink, and a
// recording of the sink's monitor (SOUND_RECORDING, see
// scripts/with-sound-server) that is aligned with what the test pushed.
//
// Tolerances: pushes keep a backlog of 200 ms ahead of real time, so a
// pushing thread that wakes up late by less than that leaves no gap. Every
// pushed sample must be heard unchanged and in order; the recording between
// them holds silence where arrival stopped (an outage, a Pause, a Stop) and
// elsewhere at most 8 silent gaps of up to four 5 ms slices each (the
// filter's underrun slices, which it inserts by design when a read finds the
// ring empty while the renderer's latency builds up after a restart) or
// places where the renderer skipped pushed audio to catch up, 10 ms at most
// in all (seen once under load).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "heard_alignment.h"
#include "host_clock.h"
#include "pcm_graph.h"
#include "recording_tap.h"
#include "test_signal.h"

namespace {

using heard::Align;
using heard::Alignment;
using kit::ComPtr;

constexpr double kBacklog = 0.2;
// Seen: up to five after an outage, while the latency builds up again.
constexpr size_t kUnderrunSlicesAllowed = 8;
// Seen on a loaded machine: the renderer skipping 40 samples once.
constexpr uint64_t kSkipAllowed = 80;

double Seconds(LARGE_INTEGER origin) { return heard::SecondsSince(origin); }

class AudioRenderer : public pcm_test::PcmTest {
protected:
    void SetUp() override {
        PcmTest::SetUp();
        const char* recording = std::getenv("SOUND_RECORDING");
        ASSERT_NE(nullptr, recording) << "run under scripts/with-sound-server --record";
        std::string error;
        ASSERT_TRUE(tap.Open(recording, error)) << error;
        recordedBefore = tap.Samples();
        QueryPerformanceCounter(&origin);
        tap.Start(origin);

        ASSERT_EQ(S_OK, pcm->Create());
        pcm->graph = graph_test::CreateGraph();
        ASSERT_TRUE(pcm->graph);
        ASSERT_EQ(S_OK, pcm->graph->QueryInterface(IID_IMediaControl, pcm->control.PutVoid()));
        ASSERT_EQ(S_OK, pcm->graph->AddFilter(pcm->filterRef.Get(), L"PCM source"));
        pcm->out = kit::FirstPin(pcm->filterRef.Get(), PINDIR_OUTPUT);
        ASSERT_TRUE(pcm->out);
    }
    void TearDown() override {
        tap.Stop();
        PcmTest::TearDown();
    }

    // Render on the pin; keeps the renderer and its pin so that the
    // fixture releases them in order.
    void Render() {
        // Under heavy load the runtime's intelligent connect now and then
        // finds no renderer (VFW_E_CANNOT_RENDER) although the renderer can
        // be created and connected: a second attempt is allowed.
        HRESULT hr = pcm->graph->Render(pcm->out.Get());
        for (int retry = 0; retry < 2 && hr == VFW_E_CANNOT_RENDER; ++retry) {
            std::printf("Render found no renderer; trying again\n");
            Sleep(300);
            hr = pcm->graph->Render(pcm->out.Get());
        }
        ASSERT_EQ(S_OK, hr) << std::hex << "Render: 0x" << hr;
        ASSERT_EQ(S_OK, pcm->out->ConnectedTo(pcm->rendererIn.Put()));
        PIN_INFO info{};
        ASSERT_EQ(S_OK, pcm->rendererIn->QueryPinInfo(&info));
        pcm->renderer = ComPtr<IBaseFilter>::Adopt(info.pFilter);
    }

    // Runs the graph and waits until the sink plays. The renderer's device
    // starts some 1.6 s after the first Pause of the process (the sink gets
    // its stream only then) and audio timed before that is not heard; the
    // main job measures that, these tests start once the device plays
    // steadily.
    void StartPlaying() {
        ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
        ASSERT_TRUE(tap.WaitForSamples(recordedBefore + 1, 10000)) << "the sink never played";
        // Just after its device starts, the renderer skips some tens of
        // milliseconds to catch up with its clock: half a second more.
        ASSERT_TRUE(tap.WaitForSamples(tap.Samples() + 4000, 10000)) << "the sink stopped playing";
    }

    // `seconds` of the sweep from `first`, as 20 ms packets: the backlog at
    // once, then each packet when real time reaches it.
    void PushRealTime(uint64_t first, double seconds) {
        const std::vector<int16_t> audio = heard::Sweep(first, uint64_t(seconds * 8000));
        const double begin = Seconds(origin);
        for (size_t at = 0; at < audio.size(); at += 160) {
            const double due = begin + double(at) / 8000.0 - kBacklog;
            while (Seconds(origin) < due) Sleep(1);
            const ULONG bytes = ULONG(std::min<size_t>(160, audio.size() - at) * 2);
            const PcmJitterBuffer* ring = pcm->stream->Ring();
            ASSERT_EQ(bytes, pcm->Push(&audio[at], bytes))
                << "ring refused audio: storage " << ring->HasStorage() << ", write " << ring->WriteIndex()
                << ", read " << ring->ReadIndex() << ", capacity " << ring->Capacity();
            pushed.insert(pushed.end(), audio.begin() + at, audio.begin() + at + bytes / 2);
        }
    }

    // The recording since this test began: earlier tests of the same
    // process played into the same sink.
    std::vector<int16_t> Heard() const {
        std::vector<int16_t> recorded = tap.Read();
        recorded.erase(recorded.begin(),
                       recorded.begin() + std::min<size_t>(recorded.size(), recordedBefore));
        return recorded;
    }

    void WaitUntilHeard() {
        ASSERT_TRUE(tap.WaitUntilHeard(pushed, recordedBefore, 10000))
            << "the last pushed audio was not heard within 10 s";
    }

    // Every pushed sample heard unchanged, in order; silence where arrival
    // stopped (before pushed sample `stops[i]`), and elsewhere at most a few
    // of the filter's 5 ms underrun slices.
    void ExpectHeard(const std::vector<uint64_t>& stops) {
        const Alignment a = Align(pushed, Heard());
        EXPECT_GE(a.matchedSamples + kSkipAllowed, a.pushedSamples)
            << "pushed samples not heard unchanged and in order";
        std::string gaps;
        for (const heard::Gap& g : a.gaps)
            gaps += "\n  after pushed sample " + std::to_string(g.pushedBefore) + ": " +
                std::to_string(g.count) + " samples" + (g.silent ? " of silence" : " not silent") + ", " +
                std::to_string(g.pushedSkipped) + " pushed samples skipped";
        size_t slices = 0;
        std::vector<uint64_t> silences;
        for (const heard::Gap& g : a.gaps) {
            EXPECT_TRUE(g.silent) << "gaps:" << gaps;
            if (g.count == 0 && g.pushedSkipped <= kSkipAllowed)
                ++slices;  // the renderer skipped a little to catch up
            else if (std::find(stops.begin(), stops.end(), g.pushedBefore) != stops.end())
                silences.push_back(g.pushedBefore);
            else if (g.count % 40 == 0 && g.count <= 160) ++slices;
            else ADD_FAILURE() << "a gap where arrival did not stop:" << gaps;
        }
        EXPECT_EQ(stops, silences) << "no silence where arrival stopped:" << gaps;
        EXPECT_LE(slices, kUnderrunSlicesAllowed) << "gaps:" << gaps;
    }

    heard::RecordingTap tap;
    uint64_t recordedBefore = 0;
    LARGE_INTEGER origin{};
    std::vector<int16_t> pushed;
};

TEST_F(AudioRenderer, RenderConnectsTheAudioRendererWhichClocksTheGraph) {
    ASSERT_NO_FATAL_FAILURE(Render());
    CLSID renderer{};
    ASSERT_EQ(S_OK, pcm->renderer->GetClassID(&renderer));
    EXPECT_TRUE(IsEqualCLSID(CLSID_DSoundRender, renderer));

    // The graph picks its clock when it leaves Stop.
    ASSERT_TRUE(SUCCEEDED(pcm->control->Pause()));
    ComPtr<IMediaFilter> graphFilter;
    ASSERT_EQ(S_OK, pcm->graph->QueryInterface(IID_IMediaFilter, graphFilter.PutVoid()));
    ComPtr<IReferenceClock> clock, rendererClock;
    ASSERT_EQ(S_OK, graphFilter->GetSyncSource(clock.Put()));
    ASSERT_TRUE(clock);
    ASSERT_EQ(S_OK, pcm->renderer->QueryInterface(IID_IReferenceClock, rendererClock.PutVoid()));
    ComPtr<IUnknown> a, b;
    clock->QueryInterface(IID_IUnknown, a.PutVoid());
    rendererClock->QueryInterface(IID_IUnknown, b.PutVoid());
    EXPECT_EQ(a.Get(), b.Get()) << "the graph's clock is not the renderer's";
    EXPECT_TRUE(SUCCEEDED(pcm->control->Stop()));
}

TEST_F(AudioRenderer, HeardInOrderWithSilenceWhereArrivalStopped) {
    ASSERT_NO_FATAL_FAILURE(Render());
    ASSERT_NO_FATAL_FAILURE(StartPlaying());
    PushRealTime(0, 2.0);
    const uint64_t beforeOutage = pushed.size();
    Sleep(600);  // an outage: nothing arrives
    PushRealTime(beforeOutage, 2.0);
    WaitUntilHeard();
    ExpectHeard({beforeOutage});
}

// A host that asks for four 20 ms buffers before Render gets them from the
// connection with the audio renderer, and the audio plays as with the one
// large buffer: every sample heard, in order.
TEST_F(AudioRenderer, SuggestedSmallBuffersAreAgreedAndPlayInOrder) {
    ComPtr<IAMBufferNegotiation> negotiation;
    ASSERT_EQ(S_OK, pcm->out->QueryInterface(IID_IAMBufferNegotiation, negotiation.PutVoid()));
    ALLOCATOR_PROPERTIES suggestion{4, 320, -1, -1};
    ASSERT_EQ(S_OK, negotiation->SuggestAllocatorProperties(&suggestion));
    ASSERT_NO_FATAL_FAILURE(Render());
    ALLOCATOR_PROPERTIES agreed{};
    ASSERT_EQ(S_OK, negotiation->GetAllocatorProperties(&agreed));
    EXPECT_EQ(4, agreed.cBuffers);
    EXPECT_EQ(320, agreed.cbBuffer);

    ASSERT_NO_FATAL_FAILURE(StartPlaying());
    PushRealTime(0, 2.0);
    WaitUntilHeard();
    ExpectHeard({});
}

// Playback left by Stop or Pause for 300 ms with nothing pushed, then Run:
// what was pushed before and after is heard in order, silence in between.
struct Interruption {
    const char* name;
    HRESULT (STDMETHODCALLTYPE IMediaControl::*leave)();
};

class AudioRendererInterrupted : public AudioRenderer, public ::testing::WithParamInterface<Interruption> {};

TEST_P(AudioRendererInterrupted, ThenRunIsHeardInOrder) {
    ASSERT_NO_FATAL_FAILURE(Render());
    ASSERT_NO_FATAL_FAILURE(StartPlaying());
    PushRealTime(0, 1.0);
    const uint64_t before = pushed.size();
    WaitUntilHeard();
    ASSERT_TRUE(SUCCEEDED((pcm->control.Get()->*GetParam().leave)()));
    Sleep(300);
    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
    PushRealTime(before, 1.0);
    WaitUntilHeard();
    ExpectHeard({before});
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioRendererInterrupted,
                         ::testing::Values(Interruption{"Stop", &IMediaControl::Stop},
                                           Interruption{"Pause", &IMediaControl::Pause}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
