// What a host does: the filter alone in a graph, IGraphBuilder::Render on
// its pin. Intelligent connect looks up the audio-renderer category, which
// the runtime rebuilds on every lookup; lookups by several processes of one
// prefix at the same time can find it empty (VFW_E_CANNOT_RENDER). This is
// the one test that looks it up, and it holds ctest's lock on the category
// (see CMakeLists.txt), so a failure here is a failure: there is no retry.
#include <gtest/gtest.h>

#include "pcm_graph.h"

namespace {

using kit::ComPtr;

class AudioRendererRender : public pcm_test::PcmTest {};

TEST_F(AudioRendererRender, FromAnEmptyGraphConnectsTheAudioRendererWhichClocksTheGraph) {
    ASSERT_EQ(S_OK, pcm->Create());
    pcm->graph = graph_test::CreateGraph();
    ASSERT_TRUE(pcm->graph);
    ASSERT_EQ(S_OK, pcm->graph->QueryInterface(IID_IMediaControl, pcm->control.PutVoid()));
    ASSERT_EQ(S_OK, pcm->graph->AddFilter(pcm->filterRef.Get(), L"PCM source"));
    pcm->out = kit::FirstPin(pcm->filterRef.Get(), PINDIR_OUTPUT);
    ASSERT_TRUE(pcm->out);

    const HRESULT hr = pcm->graph->Render(pcm->out.Get());
    ASSERT_EQ(S_OK, hr) << std::hex << "Render: 0x" << hr;
    ASSERT_EQ(S_OK, pcm->out->ConnectedTo(pcm->rendererIn.Put()));
    PIN_INFO info{};
    ASSERT_EQ(S_OK, pcm->rendererIn->QueryPinInfo(&info));
    pcm->renderer = ComPtr<IBaseFilter>::Adopt(info.pFilter);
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

}  // namespace
