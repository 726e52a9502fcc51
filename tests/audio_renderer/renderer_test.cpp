// The filter in front of the runtime's DirectSound renderer, with the Sample
// Grabber in between: the renderer is placed in the graph and connected
// directly, so no test here looks up the audio-renderer category (see
// render_test.cpp for the one that does). Each test process has a sound
// server of its own with a null sink, and a recording of the sink's monitor
// (SOUND_RECORDING, see scripts/with-sound-server).
//
// The filter's faults are told from the platform's. What the filter
// delivered (the grabber's view) must hold every pushed sample unchanged and
// in order, with silence only where arrival stopped (an outage, a Pause, a
// Stop) and elsewhere at most 8 of its 5 ms underrun slices, runs of up to
// four (it inserts them by design when a read finds the ring empty while the
// renderer's latency builds up after a restart). That holds under any load
// as long as the pushing thread keeps its 200 ms backlog; when the machine
// starves the pusher past it, the ring runs dry and more slices are the
// test's own doing, so they are reported and not bounded. What the sink
// played may in addition miss some delivered audio, or hold silence or
// stale audio the filter never delivered: a starved renderer skips to catch
// up with its clock (the stock WAV path does too). These are counted and
// reported, not blamed on the filter; no silence heard where arrival
// stopped, or most of the audio never heard, still fails.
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
using heard::Gap;

constexpr double kBacklog = 0.2;
// Seen: up to five after an outage, while the latency builds up again.
constexpr size_t kUnderrunSlicesAllowed = 8;
constexpr uint64_t kSlice = 40;  // one underrun slice, 5 ms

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

        pcm->rendererClass = CLSID_DSoundRender;
        ASSERT_EQ(S_OK, pcm->Assemble()) << "is a sound server running and PULSE_SERVER set?";
    }

    // Source to grabber to renderer, directly: no lookup of the category.
    void Connect() {
        ASSERT_EQ(S_OK, pcm->Connect());
        ASSERT_EQ(S_OK, pcm->graph->ConnectDirect(pcm->grabberOut.Get(), pcm->rendererIn.Get(), nullptr));
    }
    void TearDown() override {
        tap.Stop();
        PcmTest::TearDown();
    }

    // Runs the graph. The harness returns only once the sink plays and
    // the recording has it (scripts/with-sound-server), so audio pushed from
    // now on is heard; what the renderer skips as its device starts is
    // counted as its own.
    void StartPlaying() { ASSERT_TRUE(SUCCEEDED(pcm->control->Run())); }

    // `seconds` of the sweep from `first`, as 20 ms packets: the backlog at
    // once, then each packet when real time reaches it.
    void PushRealTime(uint64_t first, double seconds) {
        const std::vector<int16_t> audio = heard::Sweep(first, uint64_t(seconds * 8000));
        const double begin = Seconds(origin);
        for (size_t at = 0; at < audio.size(); at += 160) {
            const double due = begin + double(at) / 8000.0 - kBacklog;
            while (Seconds(origin) < due) Sleep(1);
            if (due > begin) pusherLate = std::max(pusherLate, Seconds(origin) - due);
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

    // Until the end of what was pushed is heard; if the renderer skipped
    // that end (under load it does), until the sink has played a second
    // more, so that the checks see all that will be heard and tell the
    // platform's skips from the filter's.
    void WaitUntilHeard() {
        if (tap.WaitUntilHeard(pushed, recordedBefore, 10000)) return;
        std::printf("the end of the pushed audio was not heard within 10 s\n");
        ASSERT_TRUE(tap.WaitForSamples(tap.Samples() + 8000, 5000)) << "the sink stopped playing";
    }

    // What the filter delivered, as the grabber saw it.
    std::vector<int16_t> Delivered() const {
        std::vector<int16_t> delivered;
        for (const pcm_test::Delivered& d : pcm->recorder.Samples())
            delivered.insert(delivered.end(), d.samples.begin(), d.samples.end());
        return delivered;
    }

    static std::string Describe(const std::vector<Gap>& gaps) {
        std::string text;
        for (const Gap& g : gaps)
            text += "\n  after pushed sample " + std::to_string(g.pushedBefore) + ": " +
                std::to_string(g.count) + " samples" + (g.silent ? " of silence" : " not silent") + ", " +
                std::to_string(g.pushedSkipped) + " pushed samples skipped";
        return text;
    }

    // The filter's side, exactly: every pushed sample delivered unchanged
    // and in order; silence where arrival stopped (before pushed sample
    // `stops[i]`) and elsewhere only whole underrun slices.
    void ExpectDelivered(const Alignment& d, const std::vector<uint64_t>& stops) {
        const std::string gaps = Describe(d.gaps);
        EXPECT_EQ(d.pushedSamples, d.matchedSamples)
            << "the filter did not deliver every pushed sample unchanged and in order:" << gaps;
        size_t slices = 0;
        std::vector<uint64_t> silences;
        for (const Gap& g : d.gaps) {
            EXPECT_TRUE(g.silent && g.pushedSkipped == 0) << "the filter delivered a gap:" << gaps;
            if (std::find(stops.begin(), stops.end(), g.pushedBefore) != stops.end())
                silences.push_back(g.pushedBefore);
            else if (g.count % kSlice == 0 && (g.count <= 4 * kSlice || PusherStarved()))
                slices += g.count / kSlice;
            else ADD_FAILURE() << "the filter delivered silence where arrival did not stop:" << gaps;
        }
        EXPECT_EQ(stops, silences) << "the filter delivered no silence where arrival stopped:" << gaps;
        if (PusherStarved())
            std::printf("the pushing thread woke up to %.0f ms late; %zu underrun slices delivered\n",
                        pusherLate * 1e3, slices);
        else EXPECT_LE(slices, kUnderrunSlicesAllowed) << "gaps:" << gaps;
    }

    // The sink's side: what the renderer played of what was delivered. With
    // the delivered audio exact, what the sink missed or changed is the
    // platform's: a starved renderer skips to catch up with its clock, and
    // its looping buffer then plays stale audio or silence. That is counted
    // and printed. Still failing: silence missing where arrival stopped, or
    // most of the audio never heard (time stamps the renderer cannot use).
    void ExpectHeard(const Alignment& d, const std::vector<uint64_t>& stops) {
        const Alignment h = Align(pushed, Heard());
        const std::string gaps = Describe(h.gaps);
        uint64_t skipped = 0;
        size_t skips = 0, addedSilences = 0, changed = 0;
        std::vector<uint64_t> silences;
        for (const Gap& g : h.gaps) {
            if (std::find(stops.begin(), stops.end(), g.pushedBefore) != stops.end()) {
                silences.push_back(g.pushedBefore);
                if (g.silent) continue;
            }
            const bool filterSlice = std::any_of(d.gaps.begin(), d.gaps.end(), [&](const Gap& f) {
                return f.pushedBefore == g.pushedBefore && f.count == g.count;
            });
            if (filterSlice && g.silent && g.pushedSkipped == 0) continue;  // judged as delivered
            skipped += g.pushedSkipped;
            skips += g.pushedSkipped > 0;
            changed += !g.silent;
            addedSilences += g.silent && g.pushedSkipped == 0;
        }
        EXPECT_EQ(stops, silences) << "no silence heard where arrival stopped:" << gaps;
        EXPECT_GE(h.matchedSamples * 2, h.pushedSamples)
            << "most of the pushed audio was never heard:" << gaps;
        // Audio the renderer never played at the end is no gap: it follows
        // the last span.
        const uint64_t endNotHeard = h.spans.empty()
            ? h.pushedSamples
            : h.pushedSamples - (h.spans.back().pushed + h.spans.back().count);
        skipped += endNotHeard;
        skips += endNotHeard > 0;
        std::printf("heard %llu of %llu pushed samples unchanged and in order; the renderer skipped %llu "
                    "delivered samples in %zu places, added %zu silences and played %zu stretches of other "
                    "audio (the platform's, not the filter's)\n",
                    static_cast<unsigned long long>(h.matchedSamples),
                    static_cast<unsigned long long>(h.pushedSamples),
                    static_cast<unsigned long long>(skipped), skips, addedSilences, changed);
        RecordProperty("renderer_skipped_samples", std::to_string(skipped));
        RecordProperty("renderer_added_silences", std::to_string(addedSilences));
        RecordProperty("renderer_changed_stretches", std::to_string(changed));
    }

    void ExpectDeliveredAndHeard(const std::vector<uint64_t>& stops) {
        const Alignment d = Align(pushed, Delivered());
        ExpectDelivered(d, stops);
        ExpectHeard(d, stops);
    }

    heard::RecordingTap tap;
    uint64_t recordedBefore = 0;
    double pusherLate = 0;  // the most a push came after its time, in seconds
    // The renderer reads some 140 ms ahead of its clock, so of the 200 ms
    // backlog about 60 ms are slack for a late push; past that the ring runs
    // dry because the machine starved the pusher.
    bool PusherStarved() const { return pusherLate > 0.05; }
    LARGE_INTEGER origin{};
    std::vector<int16_t> pushed;
};

TEST_F(AudioRenderer, HeardInOrderWithSilenceWhereArrivalStopped) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(StartPlaying());
    PushRealTime(0, 2.0);
    const uint64_t beforeOutage = pushed.size();
    Sleep(600);  // an outage: nothing arrives
    PushRealTime(beforeOutage, 2.0);
    WaitUntilHeard();
    ExpectDeliveredAndHeard({beforeOutage});
}

// A host that asks for four 20 ms buffers before the pin is connected gets
// them from the connection on the way to the audio renderer, and the audio
// plays as with the one large buffer: every sample delivered and heard, in
// order.
TEST_F(AudioRenderer, SuggestedSmallBuffersAreAgreedAndPlayInOrder) {
    kit::ComPtr<IAMBufferNegotiation> negotiation;
    ASSERT_EQ(S_OK, pcm->out->QueryInterface(IID_IAMBufferNegotiation, negotiation.PutVoid()));
    ALLOCATOR_PROPERTIES suggestion{4, 320, -1, -1};
    ASSERT_EQ(S_OK, negotiation->SuggestAllocatorProperties(&suggestion));
    ASSERT_NO_FATAL_FAILURE(Connect());
    ALLOCATOR_PROPERTIES agreed{};
    ASSERT_EQ(S_OK, negotiation->GetAllocatorProperties(&agreed));
    EXPECT_EQ(4, agreed.cBuffers);
    EXPECT_EQ(320, agreed.cbBuffer);

    ASSERT_NO_FATAL_FAILURE(StartPlaying());
    PushRealTime(0, 2.0);
    WaitUntilHeard();
    ExpectDeliveredAndHeard({});
}

// Playback left by Stop or Pause for 300 ms with nothing pushed, then Run:
// what was pushed before and after is heard in order, silence in between.
struct Interruption {
    const char* name;
    HRESULT (STDMETHODCALLTYPE IMediaControl::*leave)();
};

class AudioRendererInterrupted : public AudioRenderer, public ::testing::WithParamInterface<Interruption> {};

TEST_P(AudioRendererInterrupted, ThenRunIsHeardInOrder) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(StartPlaying());
    PushRealTime(0, 1.0);
    const uint64_t before = pushed.size();
    WaitUntilHeard();
    ASSERT_TRUE(SUCCEEDED((pcm->control.Get()->*GetParam().leave)()));
    Sleep(300);
    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
    PushRealTime(before, 1.0);
    WaitUntilHeard();
    ExpectDeliveredAndHeard({before});
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioRendererInterrupted,
                         ::testing::Values(Interruption{"Stop", &IMediaControl::Stop},
                                           Interruption{"Pause", &IMediaControl::Pause}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
