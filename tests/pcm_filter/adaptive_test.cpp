// The opt-in adaptive mode in the runtime's graph (graph manager, Sample
// Grabber, Null Renderer presenting by the graph's clock, or no clock): the
// host's interface and its limits, its exclusion of the paced mode, audio
// played at real-time pace and stamped the target after its push, audio
// waiting at a start heard from the first piece, and a table of lifecycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "adaptive_delivery.h"
#include "pcm_graph.h"

namespace pcm_test {
namespace {

using graph_test::WaitUntil;

constexpr REFERENCE_TIME kMs = 10000;
// The worker's wake-ups and the test thread's pushes both drift under a
// loaded machine; a stamp is "close to" its time within this.
constexpr REFERENCE_TIME kTolerance = 40 * kMs;

// A 500 Hz tone: resampled audio is not the pushed samples, but a tone stays
// a tone, loud everywhere but near its crossings.
std::vector<std::int16_t> Tone(size_t count) {
    std::vector<std::int16_t> tone(count);
    for (size_t i = 0; i < count; ++i)
        tone[i] =
            static_cast<std::int16_t>(10000 * std::sin(2 * 3.14159265358979 * 500.0 * double(i) / 8000.0));
    return tone;
}

// Samples of the recording beyond +-1000, i.e. tone, not silence or a fade.
size_t Loud(const std::vector<Delivered>& samples) {
    size_t loud = 0;
    for (const Delivered& s : samples)
        for (std::int16_t v : s.samples) loud += std::abs(v) > 1000 ? 1 : 0;
    return loud;
}

// What Loud finds in `count` samples of the tone as pushed: all but the two
// samples near each crossing (14 of every 16). Resampled, the samples fall
// elsewhere on the wave, so the recording's count is this within a few %.
double LoudInTone(size_t count) { return double(count) * 14 / 16; }

class Adaptive : public PcmTest {
protected:
    void Run() {
        ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
        ASSERT_TRUE(WaitUntil([&] { return pcm->filter->State() == State_Running; }, 5000));
        pcm->filter->GetSyncSource(clock.Put());
    }
    // The graph's stream time now (the clock's, or the system's without one).
    REFERENCE_TIME StreamNow() {
        REFERENCE_TIME now = 0;
        if (clock) {
            EXPECT_TRUE(SUCCEEDED(clock->GetTime(&now)));
            return now - pcm->filter->StartTime();
        }
        return AdaptiveDelivery::Now();
    }
    // Pushes `audio` in 20 ms packets at real-time pace from now on; the
    // stream time of each push.
    std::vector<REFERENCE_TIME> PushPaced(const std::vector<std::int16_t>& audio) {
        std::vector<REFERENCE_TIME> at;
        const REFERENCE_TIME first = StreamNow();
        for (size_t i = 0; i < audio.size(); i += 160) {
            const REFERENCE_TIME due = first + REFERENCE_TIME(i) * 1250;
            for (REFERENCE_TIME now = StreamNow(); now < due; now = StreamNow())
                Sleep(DWORD((due - now) / kMs) + 1);
            at.push_back(StreamNow());
            const ULONG bytes = ULONG(std::min<size_t>(160, audio.size() - i) * 2);
            EXPECT_EQ(bytes, pcm->Push(&audio[i], bytes));
        }
        return at;
    }
    kit::ComPtr<IReferenceClock> clock;

    kit::ComPtr<IPcmAdaptiveDelivery> Interface() {
        kit::ComPtr<IPcmAdaptiveDelivery> adaptive;
        EXPECT_EQ(S_OK, pcm->filterRef->QueryInterface(IID_IPcmAdaptiveDelivery, adaptive.PutVoid()));
        return adaptive;
    }
    PcmAdaptiveStatus Status() {
        PcmAdaptiveStatus status{};
        EXPECT_EQ(S_OK, Interface()->GetAdaptive(&status));
        return status;
    }
};

TEST_F(Adaptive, IsOffByDefaultAndTakesBoundsOnlyInItsRangeWhileStopped) {
    ASSERT_EQ(S_OK, pcm->Build(/*clock=*/true));
    kit::ComPtr<IPcmAdaptiveDelivery> adaptive = Interface();
    ASSERT_TRUE(adaptive);
    EXPECT_EQ(E_POINTER, adaptive->GetAdaptive(nullptr));
    EXPECT_EQ(PCM_ADAPTIVE_OFF, Status().mode);
    EXPECT_EQ(0, Status().targetMilliseconds);

    ASSERT_EQ(S_OK, adaptive->SetAdaptive(TRUE, 0, 0));
    EXPECT_EQ(PCM_ADAPTIVE_ON_CLOCK, Status().mode);
    EXPECT_EQ(PCM_ADAPTIVE_DEFAULT_MIN_MS, Status().minMilliseconds) << "0 asks for the default";
    EXPECT_EQ(PCM_ADAPTIVE_DEFAULT_MAX_MS, Status().maxMilliseconds) << "0 asks for the default";

    const struct {
        LONG min, max;
        HRESULT expected;
    } cases[] = {{PCM_ADAPTIVE_LOWEST_MS - 1, 0, E_INVALIDARG},
                 {-1, 0, E_INVALIDARG},
                 {0, PCM_ADAPTIVE_HIGHEST_MS + 1, E_INVALIDARG},
                 {0, -1, E_INVALIDARG},
                 {200, 100, E_INVALIDARG},
                 {0, PCM_ADAPTIVE_DEFAULT_MIN_MS, S_OK},
                 {PCM_ADAPTIVE_LOWEST_MS, PCM_ADAPTIVE_HIGHEST_MS, S_OK},
                 {150, 150, S_OK}};
    for (const auto& c : cases) {
        const PcmAdaptiveStatus before = Status();
        EXPECT_EQ(c.expected, adaptive->SetAdaptive(TRUE, c.min, c.max)) << c.min << ".." << c.max;
        const PcmAdaptiveStatus after = Status();
        if (c.expected != S_OK) {
            EXPECT_EQ(before.minMilliseconds, after.minMilliseconds) << "a refused bound changes nothing";
            EXPECT_EQ(before.maxMilliseconds, after.maxMilliseconds) << "a refused bound changes nothing";
        } else {
            EXPECT_EQ(c.min ? c.min : PCM_ADAPTIVE_DEFAULT_MIN_MS, after.minMilliseconds);
            EXPECT_EQ(c.max ? c.max : PCM_ADAPTIVE_DEFAULT_MAX_MS, after.maxMilliseconds);
        }
    }

    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
    EXPECT_EQ(VFW_E_NOT_STOPPED, adaptive->SetAdaptive(FALSE, 0, 0));
    EXPECT_NE(PCM_ADAPTIVE_OFF, Status().mode);
    ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));
    EXPECT_EQ(S_OK, adaptive->SetAdaptive(FALSE, -5, 12345))
        << "the bounds are not looked at when turning it off";
    EXPECT_EQ(PCM_ADAPTIVE_OFF, Status().mode);
    EXPECT_EQ(0, Status().targetMilliseconds);
}

// One live mode at a time: the last one turned on wins.
TEST_F(Adaptive, AndThePacedModeTurnEachOtherOff) {
    ASSERT_EQ(S_OK, pcm->Create());
    kit::ComPtr<IPcmPacedDelivery> paced;
    ASSERT_EQ(S_OK, pcm->filterRef->QueryInterface(IID_IPcmPacedDelivery, paced.PutVoid()));
    PcmPacingStatus pacing{};

    ASSERT_EQ(S_OK, paced->SetPacing(TRUE, 0));
    ASSERT_EQ(S_OK, Interface()->SetAdaptive(TRUE, 0, 0));
    ASSERT_EQ(S_OK, paced->GetPacing(&pacing));
    EXPECT_EQ(PCM_PACING_OFF, pacing.mode);
    EXPECT_EQ(PCM_ADAPTIVE_ON_CLOCK, Status().mode);

    ASSERT_EQ(S_OK, paced->SetPacing(TRUE, 0));
    ASSERT_EQ(S_OK, paced->GetPacing(&pacing));
    EXPECT_EQ(PCM_PACING_ON_CLOCK, pacing.mode);
    EXPECT_EQ(PCM_ADAPTIVE_OFF, Status().mode);

    ASSERT_EQ(E_INVALIDARG, Interface()->SetAdaptive(TRUE, 5, 0));
    ASSERT_EQ(S_OK, paced->GetPacing(&pacing));
    EXPECT_EQ(PCM_PACING_ON_CLOCK, pacing.mode) << "a refused setting turns nothing off";
}

// Packets pushed at real-time pace: delivered in 20 ms pieces on contiguous
// stamps, the tone whole (the resampler changes samples, not their count by
// more than the rate), no cut, and the tone's onset stamped about the target
// after its push.
TEST_F(Adaptive, PlaysPacketsAtTheirPaceStampedTheTargetAfterTheirPush) {
    ASSERT_EQ(S_OK, pcm->Build(/*clock=*/true));
    ASSERT_EQ(S_OK, Interface()->SetAdaptive(TRUE, 0, 0));
    Run();
    ASSERT_TRUE(clock);
    // 1 s of silence to learn the arrivals, then 2 s of tone.
    PushPaced(std::vector<std::int16_t>(8000));
    const REFERENCE_TIME toneAt = PushPaced(Tone(16000)).front();
    const PcmAdaptiveStatus whilePushed = Status();
    ASSERT_TRUE(WaitUntil([&] { return pcm->recorder.SilenceSinceAudio() > 20; }, 5000));
    const auto samples = pcm->recorder.Samples();
    const PcmAdaptiveStatus status = Status();
    ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));

    EXPECT_EQ(PCM_ADAPTIVE_ON_CLOCK, status.mode);
    EXPECT_EQ(0, status.cuts);
    EXPECT_NEAR(LoudInTone(16000), double(Loud(samples)), LoudInTone(16000) * 0.08) << "the tone, whole";
    REFERENCE_TIME onset = -1;
    for (size_t i = 0; i < samples.size(); ++i) {
        const Delivered& s = samples[i];
        ASSERT_TRUE(s.hasTime);
        EXPECT_LE(s.samples.size(), size_t(AdaptiveDelivery::kPieceSamples)) << "sample " << i;
        if (i > 0) { ASSERT_EQ(samples[i - 1].stop, s.start) << "sample " << i << " follows on"; }
        for (size_t k = 0; k < s.samples.size() && onset < 0; ++k)
            if (std::abs(s.samples[k]) > 1000) onset = s.start + REFERENCE_TIME(k) * 1250;
    }
    ASSERT_GE(onset, 0);
    std::printf("target %ld ms, jitter %ld ms, onset %.1f ms after its push, rate %ld ppm, %ld underrun "
                "slices\n",
                status.targetMilliseconds, status.jitterMilliseconds, double(onset - toneAt) / kMs,
                status.rateCorrectionPpm, whilePushed.underrunSlices);
    EXPECT_NEAR(double(status.targetMilliseconds * kMs), double(onset - toneAt), double(kTolerance));
    EXPECT_LE(status.targetMilliseconds, 80) << "pushes from a thread of this machine are steady";
}

// Without a graph clock the mode paces on the system's time: real-time
// pace all the same, and the status says so from the moment the graph has
// said it has no clock, stopped and paused too.
TEST_F(Adaptive, WithoutAGraphClockPacesOnItsOwnClock) {
    ASSERT_EQ(S_OK, pcm->Build(/*clock=*/false));
    ASSERT_EQ(S_OK, Interface()->SetAdaptive(TRUE, 0, 0));
    EXPECT_EQ(PCM_ADAPTIVE_OWN_CLOCK, Status().mode) << "stopped";
    ASSERT_TRUE(SUCCEEDED(pcm->control->Pause()));
    EXPECT_EQ(PCM_ADAPTIVE_OWN_CLOCK, Status().mode) << "paused";
    Run();
    ASSERT_FALSE(clock);
    ASSERT_TRUE(pcm->recorder.WaitForCount(2, 5000));
    const size_t before = pcm->recorder.Count();
    Sleep(1000);
    const size_t pieces = pcm->recorder.Count() - before;
    EXPECT_EQ(PCM_ADAPTIVE_OWN_CLOCK, Status().mode) << "running";
    ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));
    EXPECT_NEAR(50.0, double(pieces), 12.0) << "20 ms pieces for a second";
}

// A clock taken away while stopped after a clocked run: the status names the
// next session's own clock at once, not the clock the last one ran on.
TEST_F(Adaptive, WhileStoppedTheStatusFollowsWhatTheGraphSaysOfItsClock) {
    ASSERT_EQ(S_OK, pcm->Build(/*clock=*/true));
    ASSERT_EQ(S_OK, Interface()->SetAdaptive(TRUE, 0, 0));
    Run();
    ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));
    EXPECT_EQ(PCM_ADAPTIVE_ON_CLOCK, Status().mode) << "after a clocked session";
    kit::ComPtr<IMediaFilter> graphFilter;
    ASSERT_EQ(S_OK, pcm->graph->QueryInterface(IID_IMediaFilter, graphFilter.PutVoid()));
    ASSERT_EQ(S_OK, graphFilter->SetSyncSource(nullptr));
    EXPECT_EQ(PCM_ADAPTIVE_OWN_CLOCK, Status().mode) << "stopped, the clock taken away";
    ASSERT_TRUE(SUCCEEDED(pcm->control->Pause()));
    EXPECT_EQ(PCM_ADAPTIVE_OWN_CLOCK, Status().mode) << "paused";
    ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));
}

// What a host may do to a filter in this mode, each in the real graph: the
// stamps of every session start at the stream offset and run on without a
// gap, the first sample of a session is marked, audio waiting at a start or
// pushed while paused is heard from the first piece on and never cut.
enum class Step { Run, Pause, Stop, Reconnect, Paced, Adaptive, PushWaiting };

struct Lifecycle {
    const char* name;
    std::vector<Step> steps;
};

class AdaptiveLifecycle : public Adaptive, public ::testing::WithParamInterface<Lifecycle> {};

TEST_P(AdaptiveLifecycle, EverySessionStartsAtItsOffsetAndLosesNothingWaiting) {
    ASSERT_EQ(S_OK, pcm->Build(/*clock=*/true));
    ASSERT_EQ(S_OK, Interface()->SetAdaptive(TRUE, 0, 0));
    kit::ComPtr<IPcmPacedDelivery> paced;
    ASSERT_EQ(S_OK, pcm->filterRef->QueryInterface(IID_IPcmPacedDelivery, paced.PutVoid()));
    size_t waiting = 0;  // tone samples pushed that must be heard
    bool adaptive = true;
    REFERENCE_TIME sessionStart = -1;  // the first stamp expected
    FILTER_STATE state = State_Stopped;
    for (const Step step : GetParam().steps) {
        switch (step) {
            case Step::PushWaiting: {
                const auto tone = Tone(2400);  // 300 ms
                ASSERT_EQ(4800u, pcm->Push(tone));
                waiting += adaptive ? tone.size() : 0;
                break;
            }
            case Step::Run:
            case Step::Pause:
                if (state == State_Stopped) {
                    pcm->recorder.Clear();
                    sessionStart = 0;
                }
                if (step == Step::Run) {
                    Run();
                } else {
                    ASSERT_TRUE(SUCCEEDED(pcm->control->Pause()));
                }
                state = step == Step::Run ? State_Running : State_Paused;
                Sleep(step == Step::Run ? 600 : 200);
                break;
            case Step::Stop: {
                ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));
                state = State_Stopped;
                const auto samples = pcm->recorder.Samples();
                ASSERT_FALSE(samples.empty());
                EXPECT_EQ(sessionStart, samples[0].start) << "a session's stamps start at 0";
                EXPECT_TRUE(samples[0].discontinuity);
                for (size_t i = 1; i < samples.size(); ++i) {
                    ASSERT_EQ(samples[i - 1].stop, samples[i].start) << "sample " << i;
                    ASSERT_FALSE(samples[i].discontinuity) << "sample " << i;
                }
                if (adaptive) {
                    EXPECT_NEAR(LoudInTone(waiting), double(Loud(samples)), LoudInTone(waiting) * 0.08)
                        << "audio waiting is heard, none of it cut";
                }
                waiting = 0;
                break;
            }
            case Step::Reconnect:
                ASSERT_EQ(S_OK, pcm->Disconnect());
                ASSERT_EQ(S_OK, pcm->Connect());
                break;
            case Step::Paced:
                ASSERT_EQ(S_OK, paced->SetPacing(TRUE, 0));
                adaptive = false;
                break;
            case Step::Adaptive:
                ASSERT_EQ(S_OK, Interface()->SetAdaptive(TRUE, 0, 0));
                adaptive = true;
                break;
        }
    }
    EXPECT_EQ(0, Status().cuts);
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Orders, AdaptiveLifecycle,
    ::testing::Values(
        Lifecycle{"RunStopTwice", {S::Run, S::Stop, S::Run, S::Stop}},
        Lifecycle{"WaitingBeforeRun", {S::PushWaiting, S::Run, S::Stop, S::PushWaiting, S::Run, S::Stop}},
        Lifecycle{"PauseRunPauseRun",
                  {S::Pause, S::Run, S::PushWaiting, S::Pause, S::PushWaiting, S::Run, S::Stop}},
        Lifecycle{"PushedWhilePaused", {S::Pause, S::PushWaiting, S::Run, S::Stop}},
        Lifecycle{"ReconnectWhileStopped", {S::Run, S::Stop, S::Reconnect, S::PushWaiting, S::Run, S::Stop}},
        Lifecycle{
            "SwitchModesWhileStopped",
            {S::Run, S::Stop, S::Paced, S::Run, S::Stop, S::Adaptive, S::PushWaiting, S::Run, S::Stop}}),
    [](const ::testing::TestParamInfo<Lifecycle>& info) { return std::string(info.param.name); });

// A surplus goes first where it can go unheard: silence waiting at the start
// is shortened within a second or two (it is not cut, and by rate alone it
// would take 15 s); audio piling up beyond the host's greatest target while
// playing is the one thing cut, oldest first, counted.
TEST_F(Adaptive, ShedsSilenceFirstAndCutsOnlyBeyondTheGreatestTarget) {
    ASSERT_EQ(S_OK, pcm->Build(/*clock=*/true));
    ASSERT_EQ(S_OK, Interface()->SetAdaptive(TRUE, 0, 100));
    ASSERT_EQ(4800u, pcm->Push(std::vector<std::int16_t>(2400)));  // 300 ms of silence waiting
    Run();
    PushPaced(std::vector<std::int16_t>(16000));  // 2 s of silence at pace
    const PcmAdaptiveStatus shed = Status();
    EXPECT_EQ(0, shed.cuts) << "what waits at the start is never cut";
    EXPECT_GT(shed.shedInSilenceMilliseconds, 200);
    EXPECT_LT(shed.bufferedMilliseconds, 100);

    ASSERT_EQ(9600u, pcm->Push(Tone(4800)));  // 600 ms at once, above the greatest 100 ms
    PushPaced(Tone(8000));
    const PcmAdaptiveStatus cut = Status();
    ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));
    std::printf("shed %ld ms in silence; cut %ld times, %ld ms; target %ld ms\n",
                shed.shedInSilenceMilliseconds, cut.cuts, cut.cutMilliseconds, cut.targetMilliseconds);
    // One cut for the burst; a push of this thread held up under load may
    // run the ring dry and so make another.
    EXPECT_GE(cut.cuts, 1);
    EXPECT_GT(cut.cutMilliseconds, 300);
    EXPECT_LT(cut.cutMilliseconds, 700);
}

// A host's stream offset moves the session's stamps, the first one too.
TEST_F(Adaptive, StampsStartAtTheStreamOffset) {
    constexpr REFERENCE_TIME kOffset = 250 * kMs;
    ASSERT_EQ(S_OK, pcm->Build(/*clock=*/true));
    kit::ComPtr<IAMPushSource> pushSource;
    ASSERT_EQ(S_OK, pcm->out->QueryInterface(IID_IAMPushSource, pushSource.PutVoid()));
    ASSERT_EQ(S_OK, pushSource->SetStreamOffset(kOffset));
    ASSERT_EQ(S_OK, Interface()->SetAdaptive(TRUE, 0, 0));
    Run();
    ASSERT_TRUE(pcm->recorder.WaitForCount(5, 5000));
    const auto samples = pcm->recorder.Samples();
    ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));
    EXPECT_EQ(kOffset, samples[0].start);
    for (size_t i = 1; i < samples.size(); ++i) ASSERT_EQ(samples[i - 1].stop, samples[i].start) << i;
}

}  // namespace
}  // namespace pcm_test
