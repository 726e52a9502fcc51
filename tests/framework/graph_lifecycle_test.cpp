// The framework in the runtime's filter graph: a whole life from connection
// to destruction, with the samples seen downstream.
#include "graph_test_support.h"

#include "module_state.h"

using graph_test::ComTest;
using graph_test::CountingGraph;
using graph_test::FirstPin;

namespace {

class GraphLifecycleTest : public ComTest {};

void ExpectInOrder(const std::vector<graph_test::SeenSample>& samples, size_t consecutive) {
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(0u, samples[0].counter);
    for (size_t i = 1; i < samples.size(); ++i) {
        EXPECT_LT(samples[i - 1].counter, samples[i].counter) << "sample " << i;
        if (i < consecutive) {
            EXPECT_EQ(samples[i - 1].counter + 1, samples[i].counter) << "sample " << i;
        }
        EXPECT_TRUE(samples[i].hasTime);
        EXPECT_EQ(16, samples[i].length);
        EXPECT_EQ(samples[i].start + 10000, samples[i].stop);
    }
}

TEST_F(GraphLifecycleTest, ConnectPauseRunStopPauseDisconnectDestroy) {
    {
        CountingGraph g;
        ASSERT_EQ(S_OK, g.Build());
        ASSERT_TRUE(g.stream->IsConnected());
        EXPECT_NE(nullptr, g.stream->GraphConfig()) << "the runtime's graph offers IGraphConfig";

        // Pause starts the worker; the first sample cues the renderer.
        ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
        EXPECT_TRUE(g.stream->WorkerExists());
        OAFilterState state;
        EXPECT_EQ(S_OK, g.control->GetState(5000, &state));
        EXPECT_EQ(State_Paused, state);

        ASSERT_TRUE(g.RunUntil(20)) << "samples flow while running";
        ASSERT_TRUE(SUCCEEDED(g.control->Stop()));
        EXPECT_FALSE(g.stream->WorkerExists()) << "Stop ends the worker and closes its thread";
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g.filter->StopEventHandle(), 0));
        const size_t firstRun = g.chain.recorder.Count();

        // Pause again: a new worker, the stop event reset, delivery resumes.
        ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
        EXPECT_TRUE(g.stream->WorkerExists());
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(g.filter->StopEventHandle(), 0));
        ASSERT_TRUE(g.RunUntil(firstRun + 20));
        ASSERT_TRUE(SUCCEEDED(g.control->Stop()));
        EXPECT_FALSE(g.stream->WorkerExists());

        ExpectInOrder(g.chain.recorder.Samples(), 20);

        kit::ComPtr<IPin> grabberIn = FirstPin(g.chain.grabber.Get(), PINDIR_INPUT);
        EXPECT_EQ(S_OK, g.graph->Disconnect(g.stream));
        EXPECT_EQ(S_OK, g.graph->Disconnect(grabberIn.Get()));
        EXPECT_FALSE(g.stream->IsConnected());
        EXPECT_EQ(nullptr, g.stream->Allocator());
        EXPECT_EQ(S_OK, g.graph->RemoveFilter(g.ref.Get()));
        EXPECT_EQ(nullptr, g.stream->GraphConfig()) << "leaving the graph takes the IGraphConfig back";
    }
    EXPECT_EQ(liveObjectsAtStart, kit::ModuleState::liveObjects) << "filter, pins and enumerators all gone";
}

TEST_F(GraphLifecycleTest, DestroyingTheGraphWhileRunningEndsTheWorker) {
    {
        CountingGraph g;
        ASSERT_EQ(S_OK, g.Build());
        ASSERT_TRUE(g.RunUntil(5));
        // Run from stopped went through the filter's Pause.
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(g.filter->StopEventHandle(), 0));
    }
    EXPECT_EQ(liveObjectsAtStart, kit::ModuleState::liveObjects);
}

}  // namespace
