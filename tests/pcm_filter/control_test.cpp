// The filter under calls that a host or a downstream filter may make in any
// thread and state: Stop while a paused renderer holds the worker, Stop and
// the last release from the worker itself, connection changes while active,
// the last release of a filter that is still active, and a host in a
// single-threaded apartment.
// Every call must return (each test runs under the fixture's watchdog), and
// afterwards the filter must stream again. Each runs in both delivery modes:
// the default and the paced one, whose worker waits on the graph's clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <tuple>

#include "event.h"
#include "handle.h"
#include "module_state.h"
#include "pcm_graph.h"

namespace pcm_test {
namespace {

using graph_test::WaitUntil;

struct Mode {
    const char* label;
    bool paced;
};
const Mode kModes[] = {{"Default", false}, {"Paced", true}};
std::string ModeName(const ::testing::TestParamInfo<Mode>& info) { return info.param.label; }
// A case of a table run in every mode: its label, then the mode's.
template <typename Case>
std::string CaseAndModeName(const ::testing::TestParamInfo<std::tuple<Case, Mode>>& info) {
    return std::string(std::get<0>(info.param).label) + std::get<1>(info.param).label;
}

// The largest target: no backlog of these tests is ever cut.
HRESULT Pace(PcmGraph& g) {
    kit::ComPtr<IPcmPacedDelivery> pacing;
    const HRESULT hr = g.filterRef->QueryInterface(IID_IPcmPacedDelivery, pacing.PutVoid());
    return FAILED(hr) ? hr : pacing->SetPacing(TRUE, PCM_PACING_MAX_TARGET_MS);
}

// Built in the mode; paced without the graph's clock on the filter's own.
HRESULT BuildIn(const Mode& mode, PcmGraph& g, bool clock) {
    const HRESULT hr = g.Build(clock);
    return FAILED(hr) || !mode.paced ? hr : Pace(g);
}

class Control : public PcmTest, public ::testing::WithParamInterface<Mode> {
protected:
    HRESULT Build(bool clock) { return BuildIn(GetParam(), *pcm, clock); }
};

// Stop, reconnect, push a backlog and run: what was pushed comes out (by
// default at once in the first sample, as it is more than the prebuffer
// threshold; paced in pieces once it has waited its time).
void ExpectStreamsAgain(PcmGraph& g) {
    ASSERT_TRUE(SUCCEEDED(g.control->Stop()));
    g.Disconnect();
    ASSERT_EQ(S_OK, g.Connect());
    g.recorder.Clear();
    const auto backlog = Counting(1000);
    ASSERT_EQ(2000u, g.Push(backlog));
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(WaitUntil([&] { return g.recorder.AudioSamples() >= backlog.size(); }, 5000));
    ASSERT_TRUE(SUCCEEDED(g.control->Stop()));
    EXPECT_EQ(backlog, AudioOf(g.recorder.Samples()));
}

// The calls that must answer in every state, whatever Stop is doing.
void ExpectPushAndPinLookupsAnswer(PcmGraph& g) {
    const auto packet = Counting(160);
    ULONG bytes = 320;
    EXPECT_EQ(S_OK, g.push->PushPcm(0, packet.data(), &bytes));

    kit::ComPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, g.filterRef->EnumPins(pins.Put()));
    kit::ComPtr<IPin> pin;
    EXPECT_EQ(S_OK, pins->Next(1, pin.Put(), nullptr));

    kit::ComPtr<IPin> found;
    EXPECT_EQ(S_OK, g.filterRef->FindPin(L"1", found.Put()));

    LPWSTR id = nullptr;
    ASSERT_EQ(S_OK, g.out->QueryId(&id));
    EXPECT_STREQ(L"1", id);
    CoTaskMemFree(id);
}

// A clocked renderer that is paused keeps the first sample it receives and
// holds the worker in Deliver until it runs or stops. The filter's own Stop
// must not keep the others waiting meanwhile, and must return.
TEST_P(Control, StopWhileAPausedRendererHoldsTheWorker) {
    ASSERT_EQ(S_OK, Build(/*clock=*/true));
    ASSERT_TRUE(SUCCEEDED(pcm->control->Pause()));
    ASSERT_TRUE(pcm->recorder.WaitForCount(1, 5000)) << "the grabber has passed a sample on to the renderer";

    std::atomic<HRESULT> stopResult{E_PENDING};
    std::thread stopper([&] { stopResult = pcm->filterRef->Stop(); });
    ASSERT_TRUE(WaitUntil([&] { return pcm->filter->IsStopped(); }, 5000));
    Sleep(50);  // time for a Stop that waits for the worker to get there

    ExpectPushAndPinLookupsAnswer(*pcm);
    EXPECT_TRUE(SUCCEEDED(pcm->control->Stop()));
    stopper.join();
    EXPECT_EQ(S_OK, stopResult.load());
    EXPECT_FALSE(pcm->stream->WorkerExists());
    ExpectStreamsAgain(*pcm);
}

// A Sample Grabber callback that runs an action once, on the worker thread,
// inside the delivery of the `nth` sample, and keeps what it answered.
class ActOnSampleCallback : public graph_test::GrabberCallback {
public:
    ActOnSampleCallback(int nth, std::function<HRESULT()> action)
        : nth_(nth),
          action_(std::move(action)) {}
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample*) override {
        if (++seen_ == nth_) {
            result_ = action_();
            answered_ = true;
        }
        return S_OK;
    }
    bool WaitForAnswer() const {
        return WaitUntil([&] { return answered_.load(); }, 5000);
    }
    HRESULT Result() const { return result_; }

private:
    const int nth_;
    const std::function<HRESULT()> action_;
    std::atomic<int> seen_{0};
    std::atomic<bool> answered_{false};
    std::atomic<HRESULT> result_{E_PENDING};
};

kit::ComPtr<ISampleGrabber> GrabberOf(PcmGraph& g) {
    kit::ComPtr<ISampleGrabber> grabber;
    EXPECT_EQ(S_OK, g.grabber->QueryInterface(IID_ISampleGrabber, grabber.PutVoid()));
    return grabber;
}

// Runs the graph, pushes 8000 samples in 20 ms packets and expects every one
// of them delivered, in order, between the silence of the gaps. Paced, a
// backlog left from the last run (the paced worker takes the ring in pieces)
// is cut back at the start, so what comes before the packets is only the
// newest of that backlog.
void ExpectRunsAgainWithEverySampleInOrder(PcmGraph& g, bool paced) {
    ASSERT_EQ(S_OK, GrabberOf(g)->SetCallback(&g.recorder, 0));
    g.recorder.Clear();
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    const auto pushed = Counting(8000);
    for (size_t at = 0; at < pushed.size(); at += 160) {
        ASSERT_EQ(320u, g.Push(pushed.data() + at, 320));
        Sleep(20);
    }
    // The last pushed value is above every value of the earlier backlog.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto audio = AudioOf(g.recorder.Samples());
            return audio.size() >= pushed.size() && audio.back() == pushed.back();
        },
        5000))
        << g.recorder.AudioSamples() << " samples of audio delivered";
    ASSERT_TRUE(SUCCEEDED(g.control->Stop()));
    const auto delivered = AudioOf(g.recorder.Samples());
    if (paced) {
        EXPECT_EQ(pushed, std::vector<std::int16_t>(delivered.end() - pushed.size(), delivered.end()));
    } else {
        EXPECT_EQ(pushed, delivered);
    }
}

// A host stops from a downstream callback, on the worker thread: the graph's
// Stop or the filter's own. It succeeds at once, the filter is stopped, and
// the worker leaves by itself; the host's own Stop then finds the filter
// stopped, and the graph runs again with all its audio.
struct WorkerStopCase {
    const char* label;
    bool graphsStop;  // IMediaControl::Stop, else the filter's IBaseFilter::Stop
};

class StopOnTheWorkerThread : public PcmTest,
                              public ::testing::WithParamInterface<std::tuple<WorkerStopCase, Mode>> {};

TEST_P(StopOnTheWorkerThread, StopsAtOnceAndTheGraphRunsAgain) {
    const bool graphsStop = std::get<0>(GetParam()).graphsStop;
    ASSERT_EQ(S_OK, BuildIn(std::get<1>(GetParam()), *pcm, /*clock=*/false));
    IMediaControl* control = pcm->control.Get();
    IBaseFilter* filter = pcm->filterRef.Get();
    std::atomic<FILTER_STATE> stateAfterStop{State_Running};
    ActOnSampleCallback stopping(3, [&, control, filter] {
        const HRESULT hr = graphsStop ? control->Stop() : filter->Stop();
        FILTER_STATE state = State_Running;
        filter->GetState(0, &state);
        stateAfterStop = state;
        return hr;
    });
    ASSERT_EQ(S_OK, GrabberOf(*pcm)->SetCallback(&stopping, 0));
    ASSERT_EQ(8000u, pcm->Push(Counting(4000)));

    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
    ASSERT_TRUE(stopping.WaitForAnswer()) << "Stop on the worker thread returned";
    EXPECT_TRUE(SUCCEEDED(stopping.Result()));
    EXPECT_EQ(State_Stopped, stateAfterStop.load()) << "stopped at once";

    EXPECT_TRUE(SUCCEEDED(pcm->control->Stop()));
    // Intermediate only until the worker has left the delivery it was in.
    FILTER_STATE state = State_Running;
    EXPECT_TRUE(WaitUntil([&] { return pcm->filterRef->GetState(0, &state) == S_OK; }, 5000));
    EXPECT_EQ(State_Stopped, state);
    // The graph that believes itself stopped may not call the filter again;
    // the handle is closed by whatever comes next.
    EXPECT_TRUE(
        WaitUntil([&] { return !pcm->stream->WorkerExists() || pcm->stream->ThreadHasEnded(); }, 5000))
        << "the worker has left by itself";
    ASSERT_EQ(S_OK, pcm->Disconnect());
    ASSERT_EQ(S_OK, pcm->Connect());
    EXPECT_FALSE(pcm->stream->WorkerExists()) << "closed by the reconnection at the latest";
    ExpectRunsAgainWithEverySampleInOrder(*pcm, std::get<1>(GetParam()).paced);
}

INSTANTIATE_TEST_SUITE_P(Cases, StopOnTheWorkerThread,
                         ::testing::Combine(::testing::Values(WorkerStopCase{"GraphsStop", true},
                                                              WorkerStopCase{"FiltersStop", false}),
                                            ::testing::ValuesIn(kModes)),
                         CaseAndModeName<WorkerStopCase>);

// A host's callback stops the graph on the worker thread and then holds that
// thread, here for up to 20 s (until the test lets it go), as a callback that
// waits for the host's main thread would. Meanwhile the host lets go of
// everything on its main thread, either releasing the graph (which removes
// its filters itself) or first removing the filter from it. RemoveFilter
// (which disconnects the pin) and the release return at once, the filter's
// Stop says that its worker has not left, and the filter goes when the
// worker leaves.
struct TeardownCase {
    const char* label;
    bool removeFirst;  // the host calls RemoveFilter, else the graph's release does
};

class ReleaseWhileACallbackHoldsTheWorker
    : public PcmTest,
      public ::testing::WithParamInterface<std::tuple<TeardownCase, Mode>> {};

TEST_P(ReleaseWhileACallbackHoldsTheWorker, ReturnsAtOnce) {
    constexpr DWORD kHold = 20000;
    constexpr DWORD kPrompt = 1000;
    ASSERT_EQ(S_OK, BuildIn(std::get<1>(GetParam()), *pcm, /*clock=*/false));
    IMediaControl* control = pcm->control.Get();
    kit::Event stopped(true), letGo(true);
    // Whatever fails below, the callback is let go when the test ends.
    struct LetGoAtEnd {
        kit::Event& event;
        ~LetGoAtEnd() { event.Set(); }
    } letGoAtEnd{letGo};
    ActOnSampleCallback holding(3, [&, control] {
        const HRESULT hr = control->Stop();
        stopped.Set();
        letGo.Wait(kHold);
        return hr;
    });
    ASSERT_EQ(S_OK, GrabberOf(*pcm)->SetCallback(&holding, 0));
    ASSERT_EQ(8000u, pcm->Push(Counting(4000)));
    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
    ASSERT_TRUE(stopped.Wait(5000)) << "the callback stopped the graph";
    HANDLE worker = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), pcm->stream->ThreadHandle(), GetCurrentProcess(),
                                &worker, SYNCHRONIZE, FALSE, 0));
    kit::UniqueHandle workerHandle(worker);

    // Truthful and prompt: stopped, but its worker is still out.
    DWORD began = GetTickCount();
    EXPECT_EQ(S_FALSE, pcm->filterRef->Stop());
    FILTER_STATE state = State_Running;
    EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, pcm->filterRef->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
    EXPECT_LT(GetTickCount() - began, kPrompt) << "Stop waits only briefly";

    if (std::get<0>(GetParam()).removeFirst) {
        began = GetTickCount();
        EXPECT_EQ(S_OK, pcm->graph->RemoveFilter(pcm->filterRef.Get()));
        const DWORD removing = GetTickCount() - began;
        std::printf("RemoveFilter returned in %lu ms\n", static_cast<unsigned long>(removing));
        EXPECT_LT(removing, kPrompt) << "RemoveFilter does not wait for the callback";
    }
    // Everything the host holds, the graph last: it removes what is left.
    began = GetTickCount();
    pcm->ReleaseAll();
    const DWORD releasing = GetTickCount() - began;
    std::printf("the host's release returned in %lu ms\n", static_cast<unsigned long>(releasing));
    EXPECT_LT(releasing, kPrompt) << "the release does not wait for the callback";
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(worker, 0)) << "the callback still holds the worker";
    EXPECT_GT(kit::ModuleState::liveObjects, liveObjectsAtStart) << "the filter lives while its worker does";

    letGo.Set();
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker, 5000)) << "the worker leaves once let go";
    EXPECT_TRUE(WaitUntil([&] { return kit::ModuleState::liveObjects == liveObjectsAtStart; }, 5000))
        << kit::ModuleState::liveObjects - liveObjectsAtStart << " kit objects left alive";
    EXPECT_TRUE(WaitUntil([] { return kit::ModuleState::workerThreads == 0; }, 5000));
    EXPECT_TRUE(SUCCEEDED(holding.Result()));
}

// A host drops every reference it holds, the graph's included, inside the
// grabber's callback: the last release comes on the worker thread. The
// filter outlives the delivery it is inside, and goes when its worker has left.
TEST_P(Control, LastReleaseOnTheWorkerThreadFreesTheFilterWhenItsWorkerHasLeft) {
    ASSERT_EQ(S_OK, Build(/*clock=*/false));
    ASSERT_EQ(8000u, pcm->Push(Counting(4000)));
    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
    HANDLE worker = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), pcm->stream->ThreadHandle(), GetCurrentProcess(),
                                &worker, SYNCHRONIZE, FALSE, 0));
    kit::UniqueHandle workerHandle(worker);

    PcmGraph& g = *pcm;
    ActOnSampleCallback dropping(3, [&g] {
        g.ReleaseAll();  // stops the graph, takes it apart and releases the filter
        return S_OK;
    });
    ASSERT_EQ(S_OK, GrabberOf(*pcm)->SetCallback(&dropping, 0));

    ASSERT_TRUE(dropping.WaitForAnswer()) << "the releases on the worker thread returned";
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker, 5000)) << "the worker has ended by itself";
    EXPECT_TRUE(WaitUntil([&] { return kit::ModuleState::liveObjects == liveObjectsAtStart; }, 5000))
        << kit::ModuleState::liveObjects - liveObjectsAtStart << " kit objects left alive";
    EXPECT_TRUE(WaitUntil([] { return kit::ModuleState::workerThreads == 0; }, 5000));
}

// Connect and Disconnect on the pin while the filter is active: a
// disconnection ends the worker first, and a connection that completes starts
// delivery, as a Pause would.
struct ActiveConnectionCase {
    const char* label;
    bool run;  // running, else paused
    bool connect;  // the pin starts unconnected and is connected, else disconnected
};

class ActiveConnection : public PcmTest,
                         public ::testing::WithParamInterface<std::tuple<ActiveConnectionCase, Mode>> {};

TEST_P(ActiveConnection, TakesEffectAndTheFilterStreamsAfterAStop) {
    const ActiveConnectionCase& c = std::get<0>(GetParam());
    ASSERT_EQ(S_OK, BuildIn(std::get<1>(GetParam()), *pcm, /*clock=*/false));
    if (c.connect) { ASSERT_EQ(S_OK, pcm->Disconnect()); }
    ASSERT_TRUE(SUCCEEDED(c.run ? pcm->control->Run() : pcm->control->Pause()));

    if (c.connect) {
        // The runtime's filters take no connection while active; this one does.
        graph_test::FakeInputPin downstream;
        ASSERT_EQ(S_OK, pcm->out->Connect(&downstream, nullptr));
        EXPECT_TRUE(pcm->stream->WorkerExists());
        EXPECT_TRUE(WaitUntil([&] { return downstream.Received() > 0; }, 5000)) << "delivery started";
        EXPECT_EQ(S_OK, pcm->out->Disconnect());
        EXPECT_FALSE(pcm->stream->WorkerExists());
    } else {
        ASSERT_TRUE(pcm->recorder.WaitForCount(1, 5000));
        EXPECT_EQ(S_OK, pcm->out->Disconnect());
        EXPECT_FALSE(pcm->stream->IsConnected());
        EXPECT_FALSE(pcm->stream->WorkerExists()) << "nothing may run on a connection that is gone";
    }
    ExpectStreamsAgain(*pcm);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActiveConnection,
    ::testing::Combine(::testing::Values(ActiveConnectionCase{"DisconnectWhileRunning", true, false},
                                         ActiveConnectionCase{"DisconnectWhilePaused", false, false},
                                         ActiveConnectionCase{"ConnectWhileRunning", true, true},
                                         ActiveConnectionCase{"ConnectWhilePaused", false, true}),
                       ::testing::ValuesIn(kModes)),
    [](const ::testing::TestParamInfo<std::tuple<ActiveConnectionCase, Mode>>& info) {
        return std::string(std::get<0>(info.param).label) + std::get<1>(info.param).label;
    });

// The dynamic reconnection: a graph-editing client that has blocked the
// pin's flow takes the pin off while the graph runs, and the worker stays for
// the new connection (the runtime's Sample Grabber keeps its side until
// stopped, so the pin is put back after the Stop).
TEST_P(Control, BlockedPinMayBeDisconnectedWhileRunning) {
    ASSERT_EQ(S_OK, Build(/*clock=*/false));
    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
    ASSERT_TRUE(pcm->recorder.WaitForCount(1, 5000));

    kit::ComPtr<IPinFlowControl> flow;
    ASSERT_EQ(S_OK, pcm->out->QueryInterface(IID_IPinFlowControl, flow.PutVoid()));
    ASSERT_EQ(S_OK, flow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    EXPECT_EQ(S_OK, pcm->out->Disconnect());
    EXPECT_FALSE(pcm->stream->IsConnected());
    EXPECT_TRUE(pcm->stream->WorkerExists()) << "the worker waits to go on with the new connection";
    ASSERT_EQ(S_OK, flow->Block(0, nullptr));
    flow.Reset();
    ExpectStreamsAgain(*pcm);
}

// Paused through its own IBaseFilter behind the graph's back, then let go by
// the host and by the graph: the last release ends the worker before
// anything it runs on is freed.
TEST_P(Control, LastReleaseOfAnActiveFilterJoinsItsWorker) {
    ASSERT_EQ(S_OK, Build(/*clock=*/false));
    ASSERT_EQ(S_OK, pcm->filterRef->Pause());
    ASSERT_TRUE(pcm->stream->WorkerExists());
    HANDLE worker = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), pcm->stream->ThreadHandle(), GetCurrentProcess(),
                                &worker, SYNCHRONIZE, FALSE, 0));
    kit::UniqueHandle workerHandle(worker);

    pcm->out.Reset();
    pcm->push.Reset();
    pcm->stream = nullptr;
    pcm->filter = nullptr;
    pcm->filterRef.Reset();
    pcm->control.Reset();
    pcm->graph.Reset();  // disconnects the pins and releases the last reference
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker, 0))
        << "the worker has ended before the release returned";
}

// Threading model "Both": a host thread in a single-threaded apartment builds
// the graph, pushes and streams; what comes out is what went in.
TEST_P(Control, HostInASingleThreadedApartmentStreams) {
    pcm.reset();
    const Mode mode = GetParam();
    std::vector<std::int16_t> pushed, delivered;
    std::thread host([&] {
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        {
            PcmGraph g;
            ASSERT_EQ(S_OK, BuildIn(mode, g, /*clock=*/false));
            pushed = Counting(3000);
            ASSERT_EQ(6000u, g.Push(pushed));
            ASSERT_TRUE(SUCCEEDED(g.control->Run()));
            ASSERT_TRUE(WaitUntil([&] { return g.recorder.AudioSamples() >= pushed.size(); }, 5000));
            ASSERT_TRUE(SUCCEEDED(g.control->Stop()));
            for (const auto& s : g.recorder.Samples())
                if (!s.IsSilence()) delivered.insert(delivered.end(), s.samples.begin(), s.samples.end());
        }
        CoUninitialize();
    });
    host.join();
    EXPECT_EQ(pushed, delivered);
}

INSTANTIATE_TEST_SUITE_P(Modes, Control, ::testing::ValuesIn(kModes), ModeName);
INSTANTIATE_TEST_SUITE_P(Cases, ReleaseWhileACallbackHoldsTheWorker,
                         ::testing::Combine(::testing::Values(TeardownCase{"GraphReleased", false},
                                                              TeardownCase{"FilterRemoved", true}),
                                            ::testing::ValuesIn(kModes)),
                         CaseAndModeName<TeardownCase>);

}  // namespace
}  // namespace pcm_test
