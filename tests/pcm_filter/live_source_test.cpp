// The platform's live-source interfaces in the runtime's graph: where a graph
// component finds them (the pin behind a downstream pin, the filter behind
// the pin), a host's buffer suggestion agreed by the real allocator and used
// by every fill, suggestions outside the limits refused, the latency and
// offset answers, and the stream offset in the stamps that downstream sees.
// The default connection and stamps stay as they are without any of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "pcm_graph.h"
#include "tolvane.h"

namespace pcm_test {
namespace {

using LiveSource = PcmTest;

template <typename T>
kit::ComPtr<T> Query(IUnknown* object, REFIID iid) {
    kit::ComPtr<T> result;
    if (object) object->QueryInterface(iid, result.PutVoid());
    return result;
}

kit::ComPtr<IUnknown> Identity(IUnknown* object) { return Query<IUnknown>(object, IID_IUnknown); }

ALLOCATOR_PROPERTIES Props(long count, long size, long align = -1, long prefix = -1) {
    ALLOCATOR_PROPERTIES p;
    p.cBuffers = count;
    p.cbBuffer = size;
    p.cbAlign = align;
    p.cbPrefix = prefix;
    return p;
}

// What a renderer or the graph reaches from downstream: the pin connected to
// the grabber's input, and the filter that owns it.
TEST_F(LiveSource, GraphComponentsFindTheInterfacesOnThePinAndTheFilter) {
    ASSERT_EQ(S_OK, pcm->Build());
    kit::ComPtr<IPin> upstream;
    ASSERT_EQ(S_OK, pcm->grabberIn->ConnectedTo(upstream.Put()));

    auto push = Query<IAMPushSource>(upstream.Get(), IID_IAMPushSource);
    auto latency = Query<IAMLatency>(upstream.Get(), IID_IAMLatency);
    auto negotiation = Query<IAMBufferNegotiation>(upstream.Get(), IID_IAMBufferNegotiation);
    ASSERT_TRUE(push && latency && negotiation);
    // One COM object: each interface leads back to the pin.
    const auto pin = Identity(upstream.Get());
    EXPECT_EQ(pin.Get(), Identity(push.Get()).Get());
    EXPECT_EQ(pin.Get(), Identity(latency.Get()).Get());
    EXPECT_EQ(pin.Get(), Identity(negotiation.Get()).Get());
    EXPECT_EQ(upstream.Get(), Query<IPin>(negotiation.Get(), IID_IPin).Get());

    // References go to the filter, as for the pin itself.
    const LONG before = pcm->filter->RefCount();
    IAMPushSource* again = nullptr;
    ASSERT_EQ(S_OK, upstream->QueryInterface(IID_IAMPushSource, reinterpret_cast<void**>(&again)));
    EXPECT_EQ(before + 1, pcm->filter->RefCount());
    again->Release();
    EXPECT_EQ(before, pcm->filter->RefCount());

    PIN_INFO info{};
    ASSERT_EQ(S_OK, upstream->QueryPinInfo(&info));
    kit::ComPtr<IBaseFilter> owner = kit::ComPtr<IBaseFilter>::Adopt(info.pFilter);
    auto misc = Query<IAMFilterMiscFlags>(owner.Get(), IID_IAMFilterMiscFlags);
    ASSERT_TRUE(misc);
    EXPECT_EQ(static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_SOURCE), misc->GetMiscFlags());
    EXPECT_EQ(Identity(owner.Get()).Get(), Identity(misc.Get()).Get());
    EXPECT_EQ(Identity(owner.Get()).Get(), Identity(pcm->push.Get()).Get());
}

struct NegotiationCase {
    const char* name;
    std::optional<ALLOCATOR_PROPERTIES> suggestion;  // none: the host suggests nothing
    long count, size, align, prefix;  // what the allocator must have agreed
};

class AgreedBuffers : public PcmTest, public ::testing::WithParamInterface<NegotiationCase> {};

// The suggestion goes to the allocator that the connection negotiates with
// the runtime's Sample Grabber, and GetAllocatorProperties reports that
// allocator's agreement. Members left negative keep the filter's choice: one
// 16384-byte buffer, or half a second of whole buffers of a suggested size;
// alignment and prefix as the grabber asks (none).
TEST_P(AgreedBuffers, SuggestionIsAgreedAtConnectionAndReported) {
    const NegotiationCase& c = GetParam();
    ASSERT_EQ(S_OK, pcm->Assemble());
    auto negotiation = Query<IAMBufferNegotiation>(pcm->out.Get(), IID_IAMBufferNegotiation);
    ASSERT_TRUE(negotiation);
    ALLOCATOR_PROPERTIES agreed{};
    EXPECT_EQ(VFW_E_NOT_CONNECTED, negotiation->GetAllocatorProperties(&agreed));
    if (c.suggestion) { ASSERT_EQ(S_OK, negotiation->SuggestAllocatorProperties(&*c.suggestion)); }

    ASSERT_EQ(S_OK, pcm->Connect());
    ASSERT_EQ(S_OK, negotiation->GetAllocatorProperties(&agreed));
    EXPECT_EQ(c.count, agreed.cBuffers);
    EXPECT_EQ(c.size, agreed.cbBuffer);
    EXPECT_EQ(c.align, agreed.cbAlign);
    EXPECT_EQ(c.prefix, agreed.cbPrefix);
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(S_OK, pcm->stream->Allocator()->GetProperties(&actual));
    EXPECT_EQ(0, std::memcmp(&actual, &agreed, sizeof actual)) << "the pin's allocator is the one reported";

    // Connected, the pin takes no suggestion; disconnected, it reports none.
    const ALLOCATOR_PROPERTIES other = Props(2, 640);
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, negotiation->SuggestAllocatorProperties(&other));
    ASSERT_EQ(S_OK, pcm->Disconnect());
    EXPECT_EQ(VFW_E_NOT_CONNECTED, negotiation->GetAllocatorProperties(&agreed));

    // The suggestion holds for the next connection too.
    ASSERT_EQ(S_OK, pcm->Connect());
    ASSERT_EQ(S_OK, negotiation->GetAllocatorProperties(&agreed));
    EXPECT_EQ(c.count, agreed.cBuffers);
    EXPECT_EQ(c.size, agreed.cbBuffer);
}

INSTANTIATE_TEST_SUITE_P(
    Suggestions, AgreedBuffers,
    ::testing::Values(NegotiationCase{"None", std::nullopt, 1, 16384, 1, 0},
                      NegotiationCase{"AllNegative", Props(-1, -1, -1, -1), 1, 16384, 1, 0},
                      NegotiationCase{"CountAndSize", Props(4, 320), 4, 320, 1, 0},
                      NegotiationCase{"SizeOnly", Props(-1, 800), 10, 800, 1, 0},
                      NegotiationCase{"CountOnly", Props(3, -1), 3, 16384, 1, 0},
                      NegotiationCase{"AlignmentAndPrefix", Props(2, 640, 16, 32), 2, 640, 16, 32},
                      NegotiationCase{"Smallest", Props(1, TOLVANE_MIN_BUFFER_BYTES, 1, 0), 1,
                                      TOLVANE_MIN_BUFFER_BYTES, 1, 0},
                      NegotiationCase{"Largest",
                                      Props(TOLVANE_MAX_BUFFERS, TOLVANE_MAX_BUFFER_BYTES, TOLVANE_MAX_ALIGN,
                                            TOLVANE_MAX_PREFIX),
                                      TOLVANE_MAX_BUFFERS, TOLVANE_MAX_BUFFER_BYTES, TOLVANE_MAX_ALIGN,
                                      TOLVANE_MAX_PREFIX}),
    [](const ::testing::TestParamInfo<NegotiationCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    ALLOCATOR_PROPERTIES suggestion;
};

class RefusedSuggestion : public PcmTest, public ::testing::WithParamInterface<RefusedCase> {};

// Outside the limits: E_INVALIDARG, and the suggestion made before stays in force.
TEST_P(RefusedSuggestion, IsInvalidAndTheOneBeforeStays) {
    ASSERT_EQ(S_OK, pcm->Assemble());
    auto negotiation = Query<IAMBufferNegotiation>(pcm->out.Get(), IID_IAMBufferNegotiation);
    ASSERT_TRUE(negotiation);
    const ALLOCATOR_PROPERTIES before = Props(4, 320);
    ASSERT_EQ(S_OK, negotiation->SuggestAllocatorProperties(&before));
    EXPECT_EQ(E_INVALIDARG, negotiation->SuggestAllocatorProperties(&GetParam().suggestion));

    ASSERT_EQ(S_OK, pcm->Connect());
    ALLOCATOR_PROPERTIES agreed{};
    ASSERT_EQ(S_OK, negotiation->GetAllocatorProperties(&agreed));
    EXPECT_EQ(4, agreed.cBuffers);
    EXPECT_EQ(320, agreed.cbBuffer);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RefusedSuggestion,
    ::testing::Values(RefusedCase{"NoBuffers", Props(0, -1)},
                      RefusedCase{"TooManyBuffers", Props(TOLVANE_MAX_BUFFERS + 1, -1)},
                      RefusedCase{"EmptyBuffer", Props(-1, 0)},
                      RefusedCase{"BelowASlice", Props(-1, TOLVANE_MIN_BUFFER_BYTES - 2)},
                      RefusedCase{"HalfASample", Props(-1, 321)},
                      RefusedCase{"AboveTheLargest", Props(-1, TOLVANE_MAX_BUFFER_BYTES + 2)},
                      RefusedCase{"NoAlignment", Props(-1, -1, 0)},
                      RefusedCase{"AlignmentNotAPowerOfTwo", Props(-1, -1, 12)},
                      RefusedCase{"AlignmentAboveThePage", Props(-1, -1, TOLVANE_MAX_ALIGN * 2)},
                      RefusedCase{"PrefixTooLong", Props(-1, -1, -1, TOLVANE_MAX_PREFIX + 1)}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(LiveSource, NullArgumentsArePointerErrors) {
    ASSERT_EQ(S_OK, pcm->Build());
    auto negotiation = Query<IAMBufferNegotiation>(pcm->out.Get(), IID_IAMBufferNegotiation);
    auto push = Query<IAMPushSource>(pcm->out.Get(), IID_IAMPushSource);
    ASSERT_TRUE(negotiation && push);
    EXPECT_EQ(E_POINTER, negotiation->SuggestAllocatorProperties(nullptr));
    EXPECT_EQ(E_POINTER, negotiation->GetAllocatorProperties(nullptr));
    EXPECT_EQ(E_POINTER, push->GetLatency(nullptr));
    EXPECT_EQ(E_POINTER, push->GetPushSourceFlags(nullptr));
    EXPECT_EQ(E_POINTER, push->GetStreamOffset(nullptr));
    EXPECT_EQ(E_POINTER, push->GetMaxStreamOffset(nullptr));
}

struct FillCase {
    const char* name;
    std::optional<ALLOCATOR_PROPERTIES> suggestion;
    long firstBytes;  // the first sample: the backlog, up to one buffer
    long largestBytes;
};

class FillsUseTheAgreedBuffers : public PcmTest, public ::testing::WithParamInterface<FillCase> {};

// A backlog of 1000 samples pushed before the start: with the default buffer
// the first fill hands it all over; with 20 ms buffers it comes out 160
// samples at a time. Either way every sample arrives once, in order.
TEST_P(FillsUseTheAgreedBuffers, BacklogComesOutInBuffersOfTheAgreedSize) {
    const FillCase& c = GetParam();
    ASSERT_EQ(S_OK, pcm->Assemble());
    if (c.suggestion) {
        auto negotiation = Query<IAMBufferNegotiation>(pcm->out.Get(), IID_IAMBufferNegotiation);
        ASSERT_EQ(S_OK, negotiation->SuggestAllocatorProperties(&*c.suggestion));
    }
    ASSERT_EQ(S_OK, pcm->Connect());
    ASSERT_EQ(S_OK, pcm->graph->ConnectDirect(pcm->grabberOut.Get(), pcm->rendererIn.Get(), nullptr));
    kit::ComPtr<IMediaFilter> graphFilter = Query<IMediaFilter>(pcm->graph.Get(), IID_IMediaFilter);
    ASSERT_EQ(S_OK, graphFilter->SetSyncSource(nullptr));  // free-running: no real-time waits

    const auto backlog = Counting(1000);
    ASSERT_EQ(2000u, pcm->Push(backlog));
    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
    ASSERT_TRUE(graph_test::WaitUntil([&] { return pcm->recorder.AudioSamples() >= backlog.size(); }, 5000));
    pcm->control->Stop();

    const auto samples = pcm->recorder.Samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(c.firstBytes, samples[0].bytes);
    long largest = 0;
    std::vector<std::int16_t> audio;
    for (const auto& s : samples) {
        largest = std::max(largest, s.bytes);
        if (!s.IsSilence()) audio.insert(audio.end(), s.samples.begin(), s.samples.end());
    }
    EXPECT_EQ(c.largestBytes, largest);
    EXPECT_EQ(backlog, audio);
}

INSTANTIATE_TEST_SUITE_P(Buffers, FillsUseTheAgreedBuffers,
                         ::testing::Values(FillCase{"Default", std::nullopt, 2000, 2000},
                                           FillCase{"TwentyMilliseconds", Props(4, 320), 320, 320}),
                         [](const ::testing::TestParamInfo<FillCase>& info) {
                             return std::string(info.param.name);
                         });

// The latency and the limits that follow from it, for the default mode.
TEST_F(LiveSource, PushSourceAnswersTheDefaultPathsLatencyAndLimits) {
    ASSERT_EQ(S_OK, pcm->Build());
    auto push = Query<IAMPushSource>(pcm->out.Get(), IID_IAMPushSource);
    auto latency = Query<IAMLatency>(pcm->out.Get(), IID_IAMLatency);
    ASSERT_TRUE(push && latency);

    REFERENCE_TIME value = -1;
    ASSERT_EQ(S_OK, latency->GetLatency(&value));
    EXPECT_EQ(500000, value) << "the 400-sample prebuffer: 50 ms";
    EXPECT_EQ(TOLVANE_DEFAULT_LATENCY, value);
    ASSERT_EQ(S_OK, push->GetLatency(&value));
    EXPECT_EQ(TOLVANE_DEFAULT_LATENCY, value);

    ULONG flags = 99;
    ASSERT_EQ(S_OK, push->GetPushSourceFlags(&flags));
    EXPECT_EQ(0u, flags) << "live, no rate matching of its own";
    EXPECT_EQ(S_OK, push->SetPushSourceFlags(0));
    EXPECT_EQ(E_INVALIDARG, push->SetPushSourceFlags(AM_PUSHSOURCECAPS_INTERNAL_RM));
    EXPECT_EQ(E_INVALIDARG, push->SetPushSourceFlags(AM_PUSHSOURCECAPS_NOT_LIVE));
    ASSERT_EQ(S_OK, push->GetPushSourceFlags(&flags));
    EXPECT_EQ(0u, flags);

    ASSERT_EQ(S_OK, push->GetMaxStreamOffset(&value));
    EXPECT_EQ(9500000, value) << "one second of ring, less the 50 ms it keeps";
    EXPECT_EQ(TOLVANE_DEFAULT_MAX_OFFSET, value);
    EXPECT_EQ(S_OK, push->SetMaxStreamOffset(0));
    EXPECT_EQ(S_OK, push->SetMaxStreamOffset(TOLVANE_DEFAULT_MAX_OFFSET));
    EXPECT_EQ(S_FALSE, push->SetMaxStreamOffset(TOLVANE_DEFAULT_MAX_OFFSET + 1));
    EXPECT_EQ(E_INVALIDARG, push->SetMaxStreamOffset(-1));
    ASSERT_EQ(S_OK, push->GetMaxStreamOffset(&value));
    EXPECT_EQ(TOLVANE_DEFAULT_MAX_OFFSET, value) << "the ring's size is fixed";
}

struct OffsetCase {
    const char* name;
    REFERENCE_TIME offset;
    HRESULT expected;
    REFERENCE_TIME kept;  // what GetStreamOffset answers afterwards (1000 was set before)
};

class StreamOffset : public PcmTest, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(StreamOffset, IsCheckedAgainstTheMaximum) {
    const OffsetCase& c = GetParam();
    ASSERT_EQ(S_OK, pcm->Create());
    auto push = Query<IAMPushSource>(static_cast<IPin*>(pcm->stream), IID_IAMPushSource);
    ASSERT_TRUE(push);
    REFERENCE_TIME value = -1;
    ASSERT_EQ(S_OK, push->GetStreamOffset(&value));
    EXPECT_EQ(0, value);
    ASSERT_EQ(S_OK, push->SetStreamOffset(1000));
    EXPECT_EQ(c.expected, push->SetStreamOffset(c.offset));
    ASSERT_EQ(S_OK, push->GetStreamOffset(&value));
    EXPECT_EQ(c.kept, value);
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, StreamOffset,
    ::testing::Values(
        OffsetCase{"Zero", 0, S_OK, 0},
        OffsetCase{"AtTheMaximum", TOLVANE_DEFAULT_MAX_OFFSET, S_OK, TOLVANE_DEFAULT_MAX_OFFSET},
        OffsetCase{"AboveTheMaximumIsKept", TOLVANE_DEFAULT_MAX_OFFSET + 1, S_FALSE,
                   TOLVANE_DEFAULT_MAX_OFFSET + 1},
        OffsetCase{"AnHourIsKept", TOLVANE_MAX_STREAM_OFFSET, S_FALSE, TOLVANE_MAX_STREAM_OFFSET},
        OffsetCase{"NegativeIsRefused", -1, E_INVALIDARG, 1000},
        OffsetCase{"BeyondAnHourIsRefused", TOLVANE_MAX_STREAM_OFFSET + 1, E_INVALIDARG, 1000},
        OffsetCase{"LargestTimeIsRefused", 0x7fffffffffffffffLL, E_INVALIDARG, 1000}),
    [](const ::testing::TestParamInfo<OffsetCase>& info) { return std::string(info.param.name); });

// Stamps begin at the offset at each start; a change while running waits for
// the next start, so the stamps of a session stay contiguous; offset 0 gives
// back the stamps from 0.
TEST_F(LiveSource, StreamOffsetMovesTheStampsFromTheNextStart) {
    ASSERT_EQ(S_OK, pcm->Build(/*clock=*/false));
    auto push = Query<IAMPushSource>(pcm->out.Get(), IID_IAMPushSource);
    ASSERT_TRUE(push);
    ASSERT_EQ(S_OK, push->SetStreamOffset(2000000));

    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
    ASSERT_TRUE(pcm->recorder.WaitForCount(2, 3000));
    ASSERT_EQ(S_OK, push->SetStreamOffset(0));
    const size_t seen = pcm->recorder.Count();
    ASSERT_TRUE(pcm->recorder.WaitForCount(seen + 3, 3000));
    pcm->control->Stop();
    auto samples = pcm->recorder.Samples();
    ASSERT_GE(samples.size(), 3u);
    EXPECT_EQ(2000000, samples[0].start);
    EXPECT_EQ(2500000, samples[0].stop);
    EXPECT_TRUE(samples[0].discontinuity);
    for (size_t i = 1; i < samples.size(); ++i)
        ASSERT_EQ(samples[i - 1].stop + 1, samples[i].start) << "sample " << i;

    pcm->recorder.Clear();
    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
    ASSERT_TRUE(pcm->recorder.WaitForCount(1, 3000));
    pcm->control->Stop();
    samples = pcm->recorder.Samples();
    EXPECT_EQ(0, samples[0].start);
    EXPECT_EQ(500000, samples[0].stop);
}

}  // namespace
}  // namespace pcm_test
