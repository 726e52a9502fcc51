// The opt-in paced mode in the runtime's graph, whose Null Renderer presents
// by the graph's clock: the host's interface and its limits, stamps that put
// audio the target after its push, pieces no longer than a packet, a backlog
// cut back to the target whatever made it, and a clock of the filter's own
// when the graph has none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "pcm_graph.h"

namespace pcm_test {
namespace {

using graph_test::WaitUntil;

constexpr REFERENCE_TIME kMs = 10000;
// The worker's wake-ups and the test thread's pushes both drift under a
// loaded machine; a stamp is "close to" its time within this.
constexpr REFERENCE_TIME kTolerance = 40 * kMs;

class Paced : public PcmTest {
protected:
    kit::ComPtr<IPcmPacedDelivery> Pacing() {
        kit::ComPtr<IPcmPacedDelivery> pacing;
        EXPECT_EQ(S_OK, pcm->filterRef->QueryInterface(IID_IPcmPacedDelivery, pacing.PutVoid()));
        return pacing;
    }
    PcmPacingStatus Status() {
        PcmPacingStatus status{};
        EXPECT_EQ(S_OK, Pacing()->GetPacing(&status));
        return status;
    }
    // Built with the graph's clock, paced with `targetMs`, run until the
    // filter itself runs (the graph starts it once the renderer has paused).
    void StartPaced(LONG targetMs) {
        ASSERT_EQ(S_OK, pcm->Build(/*clock=*/true));
        ASSERT_EQ(S_OK, Pacing()->SetPacing(TRUE, targetMs));
        Run();
    }
    void Run() {
        ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
        ASSERT_TRUE(WaitUntil([&] { return pcm->filter->State() == State_Running; }, 5000));
        ASSERT_EQ(S_OK, pcm->filter->GetSyncSource(clock.Put()));
        ASSERT_TRUE(clock);
        // The graph starts its stream a little after Run.
        ASSERT_TRUE(WaitUntil([&] { return StreamNow() >= 0; }, 5000));
    }
    // The graph's stream time now.
    REFERENCE_TIME StreamNow() {
        REFERENCE_TIME now = 0;
        EXPECT_TRUE(SUCCEEDED(clock->GetTime(&now)));
        return now - pcm->filter->StartTime();
    }

    kit::ComPtr<IReferenceClock> clock;
};

TEST_F(Paced, IsOffByDefaultAndTakesTargetsOnlyInItsRangeWhileStopped) {
    ASSERT_EQ(S_OK, pcm->Build(/*clock=*/true));
    kit::ComPtr<IPcmPacedDelivery> pacing = Pacing();
    ASSERT_TRUE(pacing);
    EXPECT_EQ(PCM_PACING_OFF, Status().mode);
    EXPECT_EQ(E_POINTER, pacing->GetPacing(nullptr));

    kit::ComPtr<IAMLatency> latency;
    ASSERT_EQ(S_OK, pcm->out->QueryInterface(IID_IAMLatency, latency.PutVoid()));
    REFERENCE_TIME added = 0;
    ASSERT_EQ(S_OK, latency->GetLatency(&added));
    EXPECT_EQ(TOLVANE_DEFAULT_LATENCY, added);

    ASSERT_EQ(S_OK, pacing->SetPacing(TRUE, 0));
    EXPECT_EQ(PCM_PACING_ON_CLOCK, Status().mode);
    EXPECT_EQ(PCM_PACING_DEFAULT_TARGET_MS, Status().targetMilliseconds) << "0 asks for the default";
    ASSERT_EQ(S_OK, latency->GetLatency(&added));
    EXPECT_EQ(PCM_PACING_DEFAULT_TARGET_MS * kMs, added) << "the latency the filter adds in the paced mode";

    const struct {
        LONG target;
        HRESULT expected;
    } cases[] = {{PCM_PACING_MIN_TARGET_MS - 1, E_INVALIDARG},
                 {PCM_PACING_MIN_TARGET_MS, S_OK},
                 {-1, E_INVALIDARG},
                 {PCM_PACING_MAX_TARGET_MS + 1, E_INVALIDARG},
                 {PCM_PACING_MAX_TARGET_MS, S_OK}};
    for (const auto& c : cases) {
        const LONG before = Status().targetMilliseconds;
        EXPECT_EQ(c.expected, pacing->SetPacing(TRUE, c.target)) << c.target;
        EXPECT_EQ(c.expected == S_OK ? c.target : before, Status().targetMilliseconds)
            << c.target << ": a refused target changes nothing";
    }

    ASSERT_EQ(S_OK, pacing->SetPacing(TRUE, 0));
    Run();
    EXPECT_EQ(VFW_E_NOT_STOPPED, pacing->SetPacing(FALSE, 0));
    EXPECT_EQ(PCM_PACING_ON_CLOCK, Status().mode);
    ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));
    EXPECT_EQ(S_OK, pacing->SetPacing(FALSE, 12345)) << "the target is not looked at when turning it off";
    EXPECT_EQ(PCM_PACING_OFF, Status().mode);
    EXPECT_EQ(0, Status().targetMilliseconds);
    ASSERT_EQ(S_OK, latency->GetLatency(&added));
    EXPECT_EQ(TOLVANE_DEFAULT_LATENCY, added);
}

// Packets pushed at real-time pace come out unchanged, in pieces of at most
// one packet, each stamped about the target after its push, and the worker
// never runs ahead of the clock by more than one piece and its lead.
TEST_F(Paced, AudioIsStampedTheTargetAfterItsPushInPacketSizedPieces) {
    constexpr LONG kTargetMs = 200;
    // From the stream's start on: audio pushed before it would wait for it
    // (and be cut back to the target there).
    StartPaced(kTargetMs);

    struct Push {
        REFERENCE_TIME at;
        size_t first;  // position in the pushed audio
    };
    std::vector<Push> pushes;
    const auto audio = Counting(160 * 40);
    // On a fixed schedule, so that a push the test's thread makes late is
    // followed by the ones due meanwhile, as from a network.
    const REFERENCE_TIME first = StreamNow();
    for (size_t at = 0; at < audio.size(); at += 160) {
        const REFERENCE_TIME due = first + REFERENCE_TIME(at) * 1250;
        for (REFERENCE_TIME now = StreamNow(); now < due; now = StreamNow())
            Sleep(DWORD((due - now) / kMs) + 1);
        pushes.push_back({StreamNow(), at});
        ASSERT_EQ(320u, pcm->Push(&audio[at], 320));
    }
    ASSERT_TRUE(WaitUntil([&] { return pcm->recorder.AudioSamples() >= audio.size(); }, 5000))
        << pcm->recorder.AudioSamples() << " samples of audio delivered, " << Status().drops << " drops";
    Sleep(300);  // silence only, from here on
    const REFERENCE_TIME now = StreamNow();
    const auto samples = pcm->recorder.Samples();
    ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));

    EXPECT_EQ(audio, AudioOf(samples));
    EXPECT_EQ(0, Status().drops);
    std::vector<REFERENCE_TIME> stampOf(audio.size(), -1);  // of each pushed sample
    size_t position = 0;
    bool audioSeen = false, silenceAfterAudio = false, gapInAudio = false;
    for (size_t i = 0; i < samples.size(); ++i) {
        const Delivered& s = samples[i];
        ASSERT_TRUE(s.hasTime);
        EXPECT_LE(s.samples.size(), 160u) << "sample " << i;
        if (i > 0) { EXPECT_EQ(samples[i - 1].stop, s.start) << "sample " << i << " follows on"; }
        if (s.IsSilence()) {
            silenceAfterAudio = silenceAfterAudio || audioSeen;
            continue;
        }
        gapInAudio = gapInAudio || silenceAfterAudio;
        audioSeen = true;
        for (size_t k = 0; k < s.samples.size() && position < stampOf.size(); ++k)
            stampOf[position++] = s.start + static_cast<REFERENCE_TIME>(k) * 1250;
    }
    EXPECT_FALSE(gapInAudio) << "silence went out while audio was buffered";
    // A packet pushed late waits less; none waits much longer than the target.
    std::vector<REFERENCE_TIME> latencies;
    for (const Push& p : pushes) {
        latencies.push_back(stampOf[p.first] - p.at);
        EXPECT_LE(latencies.back(), kTargetMs * kMs + kTolerance) << "packet at " << p.first;
    }
    std::sort(latencies.begin(), latencies.end());
    EXPECT_NEAR(double(kTargetMs * kMs), double(latencies[latencies.size() / 2]), double(kTolerance))
        << "the median packet";
    EXPECT_LE(samples.back().stop, now + PacedDelivery::kLead + 20 * kMs + kTolerance)
        << "the worker waits for the clock instead of running ahead";
}

// A backlog beyond the target and its allowance is cut back to the target at
// the next piece: the oldest samples go, counted; what is delivered is the
// rest, unchanged and in order.
struct BacklogCase {
    const char* label;
    bool whileStopped;  // pushed before Run, else in one push while running
};

class PacedBacklog : public Paced, public ::testing::WithParamInterface<BacklogCase> {};

TEST_P(PacedBacklog, IsCutBackToTheTargetDroppingTheOldest) {
    constexpr LONG kTargetMs = 100;
    constexpr size_t kKept = (kTargetMs - 20) * 8;  // the target less the lead, in samples
    const auto backlog = Counting(6000);
    ASSERT_EQ(S_OK, pcm->Build(/*clock=*/true));
    ASSERT_EQ(S_OK, Pacing()->SetPacing(TRUE, kTargetMs));
    if (GetParam().whileStopped) { ASSERT_EQ(12000u, pcm->Push(backlog)); }
    Run();
    REFERENCE_TIME pushedAt = 0;  // stopped: cut at the stream's start
    if (!GetParam().whileStopped) {
        Sleep(100);
        pushedAt = StreamNow();
        ASSERT_EQ(12000u, pcm->Push(backlog));
    }
    ASSERT_TRUE(WaitUntil([&] { return pcm->recorder.AudioSamples() >= kKept; }, 5000));
    Sleep(200);
    const auto samples = pcm->recorder.Samples();
    ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));

    const PcmPacingStatus status = Status();
    EXPECT_EQ(1, status.drops);
    ASSERT_EQ(static_cast<LONGLONG>(backlog.size() - kKept), status.droppedSamples);
    EXPECT_EQ(std::vector<std::int16_t>(backlog.end() - kKept, backlog.end()), AudioOf(samples));
    const auto firstAudio =
        std::find_if(samples.begin(), samples.end(), [](const Delivered& s) { return !s.IsSilence(); });
    ASSERT_NE(samples.end(), firstAudio);
    EXPECT_NEAR(double(pushedAt + PacedDelivery::kLead), double(firstAudio->start), double(kTolerance))
        << "the kept audio plays at once";
}

INSTANTIATE_TEST_SUITE_P(Cases, PacedBacklog,
                         ::testing::Values(BacklogCase{"PushedWhileStopped", true},
                                           BacklogCase{"BurstWhileRunning", false}),
                         [](const ::testing::TestParamInfo<BacklogCase>& info) {
                             return std::string(info.param.label);
                         });

// A host's stream offset moves every stamp of the session, the cue's too:
// audio is presented the target plus the offset after its push.
TEST_F(Paced, StampsFollowTheClockPlusTheStreamOffset) {
    constexpr LONG kTargetMs = 100;
    constexpr REFERENCE_TIME kOffset = 300 * kMs;
    ASSERT_EQ(S_OK, pcm->Build(/*clock=*/true));
    kit::ComPtr<IAMPushSource> pushSource;
    ASSERT_EQ(S_OK, pcm->out->QueryInterface(IID_IAMPushSource, pushSource.PutVoid()));
    ASSERT_EQ(S_OK, pushSource->SetStreamOffset(kOffset));
    ASSERT_EQ(S_OK, Pacing()->SetPacing(TRUE, kTargetMs));
    Run();

    const auto audio = Counting(160 * 20);
    std::vector<REFERENCE_TIME> pushedAt;
    const REFERENCE_TIME first = StreamNow();
    for (size_t at = 0; at < audio.size(); at += 160) {
        const REFERENCE_TIME due = first + REFERENCE_TIME(at) * 1250;
        for (REFERENCE_TIME now = StreamNow(); now < due; now = StreamNow())
            Sleep(DWORD((due - now) / kMs) + 1);
        pushedAt.push_back(StreamNow());
        ASSERT_EQ(320u, pcm->Push(&audio[at], 320));
    }
    ASSERT_TRUE(WaitUntil([&] { return pcm->recorder.AudioSamples() >= audio.size(); }, 5000));
    const auto samples = pcm->recorder.Samples();
    ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));

    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(kOffset, samples[0].start) << "the session's first stamp is the offset";
    for (size_t i = 1; i < samples.size(); ++i) ASSERT_EQ(samples[i - 1].stop, samples[i].start) << i;
    EXPECT_EQ(audio, AudioOf(samples));
    std::vector<REFERENCE_TIME> latencies;
    size_t position = 0;
    for (const Delivered& s : samples) {
        if (s.IsSilence()) continue;
        for (size_t k = 0; k < s.samples.size(); ++k, ++position)
            if (position % 160 == 0)
                latencies.push_back(s.start + REFERENCE_TIME(k) * 1250 - pushedAt[position / 160]);
    }
    std::sort(latencies.begin(), latencies.end());
    ASSERT_FALSE(latencies.empty());
    EXPECT_NEAR(double(kTargetMs * kMs + kOffset), double(latencies[latencies.size() / 2]),
                double(kTolerance));
}

// Without a clock every session is paced on the filter's own clock, the
// second and third as the first: from silence in pieces, never the ordinary
// delivery's prebuffer, with the audio pushed once it runs.
TEST_F(Paced, WithoutAGraphClockEverySessionIsPaced) {
    ASSERT_EQ(S_OK, pcm->Build(/*clock=*/false));
    ASSERT_EQ(S_OK, Pacing()->SetPacing(TRUE, 0));
    for (int session = 1; session <= 3; ++session) {
        pcm->recorder.Clear();
        ASSERT_TRUE(SUCCEEDED(pcm->control->Run())) << "session " << session;
        ASSERT_TRUE(pcm->recorder.WaitForCount(3, 5000)) << "session " << session;
        EXPECT_EQ(PCM_PACING_OWN_CLOCK, Status().mode) << "session " << session;
        ASSERT_EQ(1000u, pcm->Push(Counting(500)));
        ASSERT_TRUE(WaitUntil([&] { return pcm->recorder.AudioSamples() >= 500; }, 5000))
            << "session " << session;
        const auto samples = pcm->recorder.Samples();
        ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));
        EXPECT_TRUE(samples[0].IsSilence()) << "session " << session;
        for (const Delivered& s : samples)
            EXPECT_LE(s.samples.size(), PacedDelivery::kPieceSamples) << "session " << session;
        EXPECT_EQ(Counting(500), AudioOf(samples)) << "session " << session;
    }
}

// A graph told to run without a clock (as a recording graph whose sink never
// waits): the mode paces on the filter's own clock instead of flooding, says
// so from before the start on, and delivers the pushed audio unchanged. The
// test checks the pace loosely; the bench measures it over a minute.
TEST_F(Paced, WithoutAGraphClockItPacesOnItsOwnClockAndTheStatusSaysSo) {
    ASSERT_EQ(S_OK, pcm->Build(/*clock=*/false));
    ASSERT_EQ(S_OK, Pacing()->SetPacing(TRUE, 100));
    EXPECT_EQ(PCM_PACING_OWN_CLOCK, Status().mode) << "the graph has said it runs without a clock";
    EXPECT_EQ(100, Status().targetMilliseconds);
    kit::ComPtr<IReferenceClock> none;
    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
    ASSERT_TRUE(WaitUntil([&] { return pcm->filter->State() == State_Running; }, 5000));
    const DWORD ranAt = GetTickCount();
    pcm->filter->GetSyncSource(none.Put());
    EXPECT_FALSE(none) << "no clock came";
    EXPECT_EQ(PCM_PACING_OWN_CLOCK, Status().mode);

    // Two seconds of 20 ms packets at real-time pace.
    const auto audio = Counting(16000);
    for (size_t at = 0; at < audio.size(); at += 160) {
        ASSERT_EQ(320u, pcm->Push(&audio[at], 320));
        Sleep(20);
    }
    ASSERT_TRUE(WaitUntil([&] { return pcm->recorder.AudioSamples() >= audio.size(); }, 5000));
    const auto samples = pcm->recorder.Samples();
    const REFERENCE_TIME elapsed = REFERENCE_TIME(GetTickCount() - ranAt) * kMs;
    ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));

    EXPECT_EQ(audio, AudioOf(samples));
    EXPECT_EQ(0, Status().drops) << Status().droppedSamples << " samples dropped";
    ASSERT_FALSE(samples.empty());
    const REFERENCE_TIME delivered = samples.back().stop;
    std::printf("own clock: %.3f s of stream delivered in %.3f s after Run\n", double(delivered) / 1e7,
                double(elapsed) / 1e7);
    // Free-running, the same graph takes seconds of stream in milliseconds.
    EXPECT_LE(delivered, elapsed + PacedDelivery::kLead + 200 * kMs) << "never ahead of real time";
    EXPECT_GE(delivered, elapsed - 500 * kMs) << "keeps up with real time";
    for (const Delivered& s : samples) EXPECT_LE(s.samples.size(), 160u) << "pieces of at most 20 ms";
    EXPECT_EQ(PCM_PACING_OWN_CLOCK, Status().mode) << "until the next session";
}

// Between sessions the status names the clock the next one will get: what
// the graph last told the filter, not what the last session ran on. A host
// that takes the graph's clock away after a clocked run (or gives one after
// a run without) reads the change before it runs again, and the run agrees.
TEST_F(Paced, WhileStoppedTheStatusFollowsWhatTheGraphSaysOfItsClock) {
    ASSERT_EQ(S_OK, pcm->Build(/*clock=*/true));
    ASSERT_EQ(S_OK, Pacing()->SetPacing(TRUE, 0));
    kit::ComPtr<IMediaFilter> graphFilter;
    ASSERT_EQ(S_OK, pcm->graph->QueryInterface(IID_IMediaFilter, graphFilter.PutVoid()));
    kit::ComPtr<IReferenceClock> systemClock;
    ASSERT_EQ(S_OK, kit::CreateInstance(CLSID_SystemClock, IID_IReferenceClock, systemClock));

    const struct {
        const char* what;
        IReferenceClock* clock;  // given to the graph while stopped
        LONG expected;
    } steps[] = {{"the clock taken away", nullptr, PCM_PACING_OWN_CLOCK},
                 {"a clock given", systemClock.Get(), PCM_PACING_ON_CLOCK},
                 {"taken away again", nullptr, PCM_PACING_OWN_CLOCK}};
    Run();  // a first session on the clock the graph picked
    ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));
    EXPECT_EQ(PCM_PACING_ON_CLOCK, Status().mode) << "after a clocked session";
    for (const auto& step : steps) {
        ASSERT_EQ(S_OK, graphFilter->SetSyncSource(step.clock)) << step.what;
        EXPECT_EQ(step.expected, Status().mode) << step.what << ", stopped";
        pcm->recorder.Clear();
        ASSERT_TRUE(SUCCEEDED(pcm->control->Run())) << step.what;
        ASSERT_TRUE(pcm->recorder.WaitForCount(2, 5000)) << step.what;
        EXPECT_EQ(step.expected, Status().mode) << step.what << ", running";
        ASSERT_TRUE(SUCCEEDED(pcm->control->Stop())) << step.what;
        EXPECT_EQ(step.expected, Status().mode) << step.what << ", stopped after the run";
    }
}

}  // namespace
}  // namespace pcm_test
