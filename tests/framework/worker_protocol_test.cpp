// The worker's command protocol and delivery loop, in the runtime's graph
// with the graph running (the Null Renderer takes samples at 1 ms apiece).
#include <evcode.h>

#include <cstdio>
#include <string>

#include "graph_test_support.h"

using graph_test::ComTest;
using graph_test::CountingGraph;
using graph_test::CountingSourceFilter;
using graph_test::FakeGraph;
using graph_test::FakeInputPin;
using graph_test::WaitForEvent;
using graph_test::WaitUntil;

namespace {

struct CommandCase {
    const char* name;
    DWORD command;
    HRESULT reply;
};

// Commands sent twice while delivering are answered, and delivery goes on.
class CommandWhileDeliveringTest : public ComTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandWhileDeliveringTest, IsAnsweredAndDeliveryContinues) {
    CountingGraph g;
    ASSERT_EQ(S_OK, g.Build());
    ASSERT_TRUE(g.RunUntil(5));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(GetParam().reply, g.stream->Send(static_cast<WorkerCommand>(GetParam().command)));
    }
    const size_t seen = g.chain.recorder.Count();
    EXPECT_TRUE(g.chain.recorder.WaitForCount(seen + 10, 5000)) << "delivery went on";
    EXPECT_FALSE(g.stream->ThreadHasEnded());
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandWhileDeliveringTest,
                         ::testing::Values(CommandCase{"Pause", 1, S_OK}, CommandCase{"Run", 2, S_OK},
                                           CommandCase{"Init", 0, E_UNEXPECTED},
                                           CommandCase{"Exit", 4, E_UNEXPECTED},
                                           CommandCase{"Unknown", 9, E_UNEXPECTED}),
                         [](const auto& info) { return std::string(info.param.name); });

class WorkerProtocolTest : public ComTest {};

TEST_F(WorkerProtocolTest, StopWhileDeliveringIdlesTheWorkerAndExitEndsItWithCodeZero) {
    CountingGraph g;
    ASSERT_EQ(S_OK, g.Build());
    ASSERT_TRUE(g.RunUntil(5));

    EXPECT_EQ(S_OK, g.stream->Send(WorkerCommand::Stop));
    const int fills = g.stream->Fills();
    Sleep(30);
    EXPECT_EQ(fills, g.stream->Fills()) << "no delivery while idle";
    EXPECT_EQ(E_NOTIMPL, g.stream->Send(WorkerCommand::Init)) << "Init again while idle";
    EXPECT_EQ(E_NOTIMPL, g.stream->Send(static_cast<WorkerCommand>(9)));
    EXPECT_EQ(S_OK, g.stream->Send(WorkerCommand::Stop));

    EXPECT_EQ(S_OK, g.stream->Send(WorkerCommand::Exit));
    HANDLE thread = g.stream->ThreadHandle();
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 5000));
    DWORD code = 99;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(0u, code);
    g.stream->CloseWorker();
    EXPECT_FALSE(g.stream->WorkerExists());
    EXPECT_EQ(E_FAIL, g.stream->Send(WorkerCommand::Stop)) << "no thread to send to";
    EXPECT_TRUE(SUCCEEDED(g.control->Stop()));
}

TEST_F(WorkerProtocolTest, FillAskingToEndSendsOneEndOfStreamAndIdles) {
    CountingGraph g;
    ASSERT_EQ(S_OK, g.Build());
    g.stream->script.fillResult = [](int index) { return index == 5 ? S_FALSE : S_OK; };
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));

    EXPECT_TRUE(WaitForEvent(g.graph.Get(), EC_COMPLETE, 5000)) << "end-of-stream reached the renderer";
    Sleep(30);
    EXPECT_EQ(5u, g.chain.recorder.Count());
    EXPECT_EQ(6, g.stream->Fills()) << "no fill after the end";
    EXPECT_FALSE(WaitForEvent(g.graph.Get(), EC_COMPLETE, 100)) << "only one end-of-stream";
    EXPECT_FALSE(g.stream->HasRuntimeError());
    EXPECT_TRUE(g.stream->WorkerExists());
    EXPECT_FALSE(g.stream->ThreadHasEnded()) << "the worker waits for commands";

    EXPECT_TRUE(SUCCEEDED(g.control->Stop()));
    EXPECT_FALSE(g.stream->WorkerExists());
}

TEST_F(WorkerProtocolTest, FillErrorReachesTheGraphAsErrorAbortWithItsCode) {
    CountingGraph g;
    ASSERT_EQ(S_OK, g.Build());
    g.stream->script.fillResult = [](int index) { return index == 3 ? E_ACCESSDENIED : S_OK; };
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));

    LONG_PTR code = 0;
    ASSERT_TRUE(WaitForEvent(g.graph.Get(), EC_ERRORABORT, 5000, &code));
    EXPECT_EQ(E_ACCESSDENIED, static_cast<HRESULT>(code));
    EXPECT_TRUE(g.stream->HasRuntimeError());
    Sleep(20);
    EXPECT_EQ(4, g.stream->Fills());
    EXPECT_EQ(3u, g.chain.recorder.Count());
    EXPECT_FALSE(g.stream->ThreadHasEnded());
    EXPECT_TRUE(SUCCEEDED(g.control->Stop()));
    EXPECT_FALSE(g.stream->WorkerExists());
}

// The runtime's IGraphConfig cannot reconnect (E_NOTIMPL): a requested
// reconnection then ends delivery with that error.
TEST_F(WorkerProtocolTest, FailedReconnectionIsReportedAsErrorAbort) {
    CountingGraph g;
    ASSERT_EQ(S_OK, g.Build());
    ASSERT_TRUE(g.RunUntil(3));
    g.stream->RequestReconnect();
    LONG_PTR code = 0;
    ASSERT_TRUE(WaitForEvent(g.graph.Get(), EC_ERRORABORT, 5000, &code));
    EXPECT_TRUE(FAILED(static_cast<HRESULT>(code)));
    EXPECT_TRUE(SUCCEEDED(g.control->Stop()));
}

// With an IGraphConfig of our own that reconnects, the first sample after the
// reconnection is a discontinuity before the fill sees it.
TEST_F(WorkerProtocolTest, ReconnectionMarksTheNextSampleAsDiscontinuity) {
    CountingGraph g;
    ASSERT_EQ(S_OK, g.Build());
    FakeGraph config(/*offerGraphConfig=*/true);
    g.stream->SetConfigInfo(&config, g.filter->StopEventHandle());
    ASSERT_TRUE(g.RunUntil(5));

    g.stream->RequestReconnect();
    ASSERT_TRUE(WaitUntil([&] { return config.Reconnects() == 1; }, 5000));
    const size_t seen = g.chain.recorder.Count();
    ASSERT_TRUE(g.chain.recorder.WaitForCount(seen + 5, 5000));
    EXPECT_TRUE(SUCCEEDED(g.control->Stop()));
    EXPECT_EQ(1, config.Reconnects());

    const std::vector<bool> atFill = g.stream->DiscontinuityAtFill();
    int marked = 0, markedAt = -1;
    for (size_t i = 0; i < atFill.size(); ++i) {
        if (atFill[i]) {
            ++marked;
            markedAt = static_cast<int>(i);
        }
    }
    EXPECT_EQ(1, marked);
    EXPECT_GE(markedAt, 5);
    for (const auto& sample : g.chain.recorder.Samples()) {
        EXPECT_EQ(static_cast<int>(sample.counter) == markedAt, sample.discontinuity)
            << "sample " << sample.counter;
    }
}

// A start hook that fails ends its thread at once. Neither the filter's Stop
// nor a later activation may wait for it or trip over its handle.
TEST_F(WorkerProtocolTest, FailedStartLeavesNothingToWaitFor) {
    CountingGraph g;
    ASSERT_EQ(S_OK, g.Build());
    g.stream->script.startResult = E_ABORT;

    EXPECT_EQ(E_ABORT, g.ref->Pause()) << "the start hook's failure is Pause's";
    EXPECT_EQ(E_ABORT, g.ref->Pause()) << "again, without a Stop in between";
    EXPECT_EQ(S_OK, g.ref->Stop());
    EXPECT_FALSE(g.stream->WorkerExists());

    EXPECT_EQ(E_ABORT, g.ref->Pause());
    ASSERT_TRUE(WaitUntil([&] { return g.stream->ThreadHasEnded(); }, 5000));
    EXPECT_EQ(S_OK, g.stream->StopWorker());
    EXPECT_FALSE(g.stream->WorkerExists());
    g.ref->Stop();

    g.stream->script.startResult = S_OK;
    EXPECT_TRUE(g.RunUntil(5)) << "a later activation starts a working thread";
    EXPECT_TRUE(SUCCEEDED(g.control->Stop()));
    EXPECT_FALSE(g.stream->WorkerExists());
}

DWORD WINAPI PauseFilter(void* filter) {
    return static_cast<DWORD>(static_cast<IBaseFilter*>(filter)->Pause());
}

// Pause on a thread of its own, bounded: a hang here leaves locks held that
// the rest of the test needs, so it ends the process with a message.
HRESULT PauseWithin(IBaseFilter* filter, DWORD milliseconds) {
    HANDLE thread = CreateThread(nullptr, 0, &PauseFilter, filter, 0, nullptr);
    if (!thread) return E_OUTOFMEMORY;
    if (WaitForSingleObject(thread, milliseconds) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "FAILED: Pause did not return within %lu ms (deadlock)\n",
                     static_cast<unsigned long>(milliseconds));
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return static_cast<HRESULT>(code);
}

// A Pause that fails on the second pin leaves the first pin's worker
// delivering (nothing is undone). Another Pause must refuse that pin at once
// rather than command its worker with filterLock held: its fill, like the PCM
// stream's, waits for that lock. The filter's Stop then ends both workers.
TEST_F(WorkerProtocolTest, PauseAfterAPartlyFailedPauseFailsWithoutWaitingOnTheLiveWorker) {
    kit::ComPtr<IGraphBuilder> graph = graph_test::CreateGraph();
    ASSERT_TRUE(graph);
    kit::ComPtr<IBaseFilter> ref;
    CountingSourceFilter* filter = nullptr;
    ASSERT_EQ(S_OK, CountingSourceFilter::Create(2, nullptr, &ref, &filter));
    ASSERT_EQ(S_OK, graph->AddFilter(ref.Get(), L"Two streams"));
    // Downstream pins that take every sample, so that the first worker keeps filling.
    FakeInputPin first, second;
    ASSERT_EQ(S_OK, filter->Stream(0)->Connect(&first, nullptr));
    ASSERT_EQ(S_OK, filter->Stream(1)->Connect(&second, nullptr));
    filter->Stream(0)->script.fillResult = [filter](int) {
        kit::ScopedLock<kit::CriticalSection> hold(filter->filterLock);
        return S_OK;
    };
    filter->Stream(1)->script.startResult = E_ABORT;

    EXPECT_EQ(E_ABORT, PauseWithin(ref.Get(), 5000));
    ASSERT_TRUE(WaitUntil([&] { return first.Received() >= 3; }, 5000)) << "the first worker delivers";
    EXPECT_EQ(E_FAIL, PauseWithin(ref.Get(), 5000)) << "a worker still runs on the first pin";
    FILTER_STATE state;
    EXPECT_EQ(S_OK, ref->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);

    EXPECT_EQ(S_OK, ref->Stop());
    EXPECT_FALSE(filter->Stream(0)->WorkerExists());
    EXPECT_FALSE(filter->Stream(1)->WorkerExists());

    filter->Stream(1)->script.startResult = S_OK;
    EXPECT_EQ(S_OK, PauseWithin(ref.Get(), 5000));
    const int received = second.Received();
    EXPECT_TRUE(WaitUntil([&] { return second.Received() > received; }, 5000)) << "both pins deliver again";
    EXPECT_EQ(S_OK, ref->Stop());
    EXPECT_FALSE(filter->Stream(0)->WorkerExists());
    EXPECT_FALSE(filter->Stream(1)->WorkerExists());

    EXPECT_EQ(S_OK, filter->Stream(0)->Disconnect());
    EXPECT_EQ(S_OK, filter->Stream(1)->Disconnect());
    EXPECT_EQ(S_OK, graph->RemoveFilter(ref.Get()));
}

}  // namespace
