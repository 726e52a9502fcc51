// The framework in the runtime's filter graph: a whole life from connection
// to destruction, with the samples seen downstream.
#include "graph_test_support.h"

#include "module_state.h"

using graph_test::BuildGrabberChain;
using graph_test::ComTest;
using graph_test::CountingGraph;
using graph_test::CountingSourceFilter;
using graph_test::CreateGraph;
using graph_test::FirstPin;
using graph_test::GrabberChain;
using graph_test::SampleRecorder;

namespace {

class GraphLifecycleTest : public ComTest {};

void ExpectInOrder(const std::vector<graph_test::SeenSample>& samples, size_t consecutive) {
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(0u, samples[0].counter);
    for (size_t i = 1; i < samples.size(); ++i) {
        EXPECT_LT(samples[i - 1].counter, samples[i].counter) << "sample " << i;
        if (i < consecutive) { EXPECT_EQ(samples[i - 1].counter + 1, samples[i].counter) << "sample " << i; }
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

// The host lets go of a running graph without stopping it: the graph stops
// and removes the filter, which must end the worker and let go of both pins'
// connections before the filter itself goes.
TEST_F(GraphLifecycleTest, ReleasingARunningGraphEndsTheWorkerAndLeavesNothingBehind) {
    SampleRecorder recorder;  // outlives the grabber that calls it
    {
        kit::ComPtr<IBaseFilter> keep;
        CountingSourceFilter* filter = nullptr;
        ASSERT_EQ(S_OK, CountingSourceFilter::Create(2, nullptr, &keep, &filter));
        {
            kit::ComPtr<IGraphBuilder> graph = CreateGraph();
            ASSERT_TRUE(graph);
            kit::ComPtr<IMediaControl> control;
            ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, control.PutVoid()));
            ASSERT_EQ(S_OK, graph->AddFilter(keep.Get(), L"Counting source"));
            GrabberChain chain, other;
            ASSERT_EQ(S_OK, BuildGrabberChain(graph.Get(), filter->Stream(0), &chain));
            ASSERT_EQ(S_OK, BuildGrabberChain(graph.Get(), filter->Stream(1), &other));
            for (GrabberChain* c : {&chain, &other}) {
                kit::ComPtr<ISampleGrabber> grabber;
                ASSERT_EQ(S_OK, c->grabber->QueryInterface(IID_ISampleGrabber, grabber.PutVoid()));
                grabber->SetCallback(&recorder, 0);
            }

            ASSERT_TRUE(SUCCEEDED(control->Run()));
            ASSERT_TRUE(recorder.WaitForCount(5, 5000));
            // Run from stopped went through the filter's Pause.
            EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(filter->StopEventHandle(), 0));
            EXPECT_TRUE(filter->Stream(0)->WorkerExists());
            // Every reference to the graph and its filters goes, no Stop first.
        }
        FILTER_STATE state;
        EXPECT_EQ(S_OK, keep->GetState(0, &state));
        EXPECT_EQ(State_Stopped, state);
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(filter->Stream(i)->WorkerExists()) << "pin " << i;
            EXPECT_FALSE(filter->Stream(i)->IsConnected()) << "pin " << i;
            EXPECT_EQ(nullptr, filter->Stream(i)->GraphConfig()) << "pin " << i;
        }
        EXPECT_EQ(nullptr, filter->Graph());
        EXPECT_EQ(1, filter->RefCount()) << "only our own reference is left";
    }
    EXPECT_EQ(liveObjectsAtStart, kit::ModuleState::liveObjects);
}

// Removing a filter disconnects its pins through EnumPins; connecting and
// disconnecting leave the pin set, and with it the enumeration, unchanged.
TEST_F(GraphLifecycleTest, RemovingAFilterDisconnectsEveryPin) {
    kit::ComPtr<IBaseFilter> keep;
    CountingSourceFilter* filter = nullptr;
    ASSERT_EQ(S_OK, CountingSourceFilter::Create(2, nullptr, &keep, &filter));
    kit::ComPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, keep->EnumPins(pins.Put()));
    GrabberChain chain, other;
    {
        kit::ComPtr<IGraphBuilder> graph = CreateGraph();
        ASSERT_TRUE(graph);
        ASSERT_EQ(S_OK, graph->AddFilter(keep.Get(), L"Counting source"));
        ASSERT_EQ(S_OK, BuildGrabberChain(graph.Get(), filter->Stream(0), &chain));
        ASSERT_EQ(S_OK, BuildGrabberChain(graph.Get(), filter->Stream(1), &other));

        IPin* pin = nullptr;
        ASSERT_EQ(S_OK, pins->Next(1, &pin, nullptr)) << "an enumerator from before the connections";
        EXPECT_EQ(static_cast<IPin*>(filter->Stream(0)), pin);
        pin->Release();

        EXPECT_EQ(S_OK, graph->RemoveFilter(keep.Get()));
        EXPECT_FALSE(filter->Stream(0)->IsConnected());
        EXPECT_FALSE(filter->Stream(1)->IsConnected());
        EXPECT_EQ(S_OK, pins->Next(1, &pin, nullptr)) << "still in step after the disconnections";
        EXPECT_EQ(static_cast<IPin*>(filter->Stream(1)), pin);
        pin->Release();
    }
}

}  // namespace
