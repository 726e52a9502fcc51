// SourceStreamCore on the pin side: the offered type, the type check,
// activation, and connection through the kit against a scripted downstream.
#include <cstring>
#include <string>

#include "graph_test_support.h"

using graph_test::ComTest;
using graph_test::CountingSourceFilter;
using graph_test::CountingStream;
using graph_test::FakeGraph;
using graph_test::FakeInputPin;
using graph_test::WaitUntil;

namespace {

// ref keeps the filter alive; filter and stream are plain pointers into it and are valid only as
// long as ref holds it.
struct OneStream {
    kit::ComPtr<IBaseFilter> ref;
    CountingSourceFilter* filter = nullptr;
    CountingStream* stream = nullptr;
    OneStream() {
        CountingSourceFilter::Create(1, nullptr, &ref, &filter);
        stream = filter->Stream(0);
    }
};

struct PositionCase {
    int position;
    HRESULT result;
};

class TypeAtPositionTest : public ComTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(TypeAtPositionTest, OffersExactlyOneType) {
    OneStream s;
    kit::MediaType mt;
    EXPECT_EQ(GetParam().result, s.stream->TypeAtPosition(GetParam().position, &mt));
    // VFW_S_NO_MORE_ITEMS is a success code too, so SUCCEEDED would not tell a position with a
    // type from one past the end. Only S_OK means that mt was filled in.
    if (GetParam().result == S_OK) {
        kit::MediaType proposed;
        ASSERT_EQ(S_OK, s.stream->ProposeMediaType(&proposed));
        // The type listed at position 0 and the one proposed directly have to be the same, format
        // block included.
        EXPECT_TRUE(proposed.SameTypeAndFormat(mt));
        EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, mt.majortype));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TypeAtPositionTest,
                         ::testing::Values(PositionCase{-1, E_INVALIDARG}, PositionCase{0, S_OK},
                                           PositionCase{1, VFW_S_NO_MORE_ITEMS},
                                           PositionCase{2, VFW_S_NO_MORE_ITEMS}));

struct VerifyCase {
    const char* name;
    // A plain function pointer, so the lambdas in the cases cannot capture anything.
    void (*change)(kit::MediaType&);
    HRESULT result;
};

class VerifyTypeTest : public ComTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyTypeTest, ComparesTypesAndFormatBlockOnly) {
    OneStream s;
    kit::MediaType candidate;
    ASSERT_EQ(S_OK, s.stream->ProposeMediaType(&candidate));
    // Each case starts from the type that the pin itself proposes and changes one aspect of it, so
    // the result can be put down to that aspect.
    GetParam().change(candidate);
    EXPECT_EQ(GetParam().result, s.stream->VerifyType(&candidate));
}

// Gives a view into the format block and not a copy: writing through it changes mt. The pointer
// must not be used once the block has been replaced.
WAVEFORMATEX* Wave(kit::MediaType& mt) { return reinterpret_cast<WAVEFORMATEX*>(mt.Format()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyTypeTest,
    ::testing::Values(
        VerifyCase{"Proposed", [](kit::MediaType&) {}, S_OK},
        VerifyCase{"OtherSampleSize", [](kit::MediaType& m) { m.lSampleSize = 4096; }, S_OK},
        VerifyCase{"NotFixedSize", [](kit::MediaType& m) { m.bFixedSizeSamples = FALSE; }, S_OK},
        VerifyCase{"Compressed", [](kit::MediaType& m) { m.bTemporalCompression = TRUE; }, S_OK},
        VerifyCase{"OtherRate", [](kit::MediaType& m) { Wave(m)->nSamplesPerSec = 11025; }, E_FAIL},
        VerifyCase{"TwoChannels", [](kit::MediaType& m) { Wave(m)->nChannels = 2; }, E_FAIL},
        VerifyCase{"LastFormatByte", [](kit::MediaType& m) { m.Format()[17] ^= 1; }, E_FAIL},
        VerifyCase{"LongerFormat",
                   [](kit::MediaType& m) {
                       // The old contents are saved first, because asking for 20 bytes instead of
                       // 18 replaces the block. The first 18 bytes are then put back, so a
                       // comparison of just the original length would find no difference.
                       kit::MediaType copy(m);
                       BYTE* block = m.AllocFormatBuffer(20);
                       std::memcpy(block, copy.Format(), 18);
                   },
                   E_FAIL},
        VerifyCase{"OtherSubtype", [](kit::MediaType& m) { m.subtype = MEDIASUBTYPE_IEEE_FLOAT; }, E_FAIL},
        VerifyCase{"OtherFormatType", [](kit::MediaType& m) { m.formattype = FORMAT_None; }, E_FAIL}),
    [](const auto& info) { return std::string(info.param.name); });

class StreamCoreTest : public ComTest {};

TEST_F(StreamCoreTest, VerifyTypeRefusesNull) {
    OneStream s;
    EXPECT_EQ(E_POINTER, s.stream->VerifyType(nullptr));
}

TEST_F(StreamCoreTest, ActivationOfAnUnconnectedPinStartsNoWorker) {
    OneStream s;
    // Having no connection is not an error: activation succeeds and simply has nothing to deliver
    // to.
    EXPECT_EQ(S_OK, s.stream->OnActivate());
    EXPECT_FALSE(s.stream->WorkerExists());
    // StopWorker sends commands to the worker thread, and a send without a thread answers E_FAIL.
    EXPECT_EQ(E_FAIL, s.stream->StopWorker()) << "no worker: the first send fails";
    ASSERT_EQ(S_OK, s.ref->Pause());
    // S_FALSE tells the caller that nothing was done, since Pause has already made the filter
    // active.
    EXPECT_EQ(S_FALSE, s.stream->OnActivate()) << "the filter is already active";
    EXPECT_FALSE(s.stream->WorkerExists());
    s.ref->Stop();
}

TEST_F(StreamCoreTest, ConnectedPinOutsideAGraphRefusesToBecomeActive) {
    OneStream s;
    FakeInputPin downstream;
    // Connecting works without a graph; it is Pause that needs one. The delivery test below
    // therefore joins a graph before it pauses.
    ASSERT_EQ(S_OK, s.stream->Connect(&downstream, nullptr));
    EXPECT_EQ(E_FAIL, s.ref->Pause()) << "no IGraphConfig and stop event";
    FILTER_STATE state;
    s.ref->GetState(0, &state);
    // The failed Pause must leave the filter stopped, with no worker behind it.
    EXPECT_EQ(State_Stopped, state);
    EXPECT_FALSE(s.stream->WorkerExists());
    // downstream is declared after s and is destroyed before it, so the two are disconnected while
    // both still exist.
    EXPECT_EQ(S_OK, s.stream->Disconnect());
}

TEST_F(StreamCoreTest, ConnectionNegotiatesTheDownstreamAllocatorWithAlignmentAtLeastOne) {
    OneStream s;
    FakeInputPin downstream;  // states its requirements with alignment 0
    ASSERT_EQ(S_OK, s.stream->Connect(&downstream, nullptr));
    // The allocator announced to the downstream pin is the very one it offered, not merely one
    // with equal properties.
    EXPECT_EQ(downstream.OfferedAllocator(), downstream.NotifiedAllocator());
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(S_OK, downstream.NotifiedAllocator()->GetProperties(&props));
    EXPECT_EQ(64, props.cbBuffer);
    EXPECT_EQ(4, props.cBuffers);
    // The pin asked for alignment 0, so the value must have been raised during negotiation and not
    // passed on as it was.
    EXPECT_GE(props.cbAlign, 1);

    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(S_OK, s.stream->ConnectionMediaType(&mt));
    EXPECT_EQ(S_OK, s.stream->VerifyType(&s.stream->ConnectionType()));
    // AM_MEDIA_TYPE is a plain structure without a destructor, so the format block handed out by
    // ConnectionMediaType has to be freed by hand.
    kit::FreeMediaTypeContents(mt);
    // The refused second attempt leaves the first connection in place, which is why the next
    // Disconnect still answers S_OK and only the one after it S_FALSE.
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, s.stream->Connect(&downstream, nullptr));
    EXPECT_EQ(S_OK, s.stream->Disconnect());
    EXPECT_EQ(S_FALSE, s.stream->Disconnect());
    EXPECT_FALSE(s.stream->IsConnected());
}

TEST_F(StreamCoreTest, AFailingDownstreamAllocatorIsReplacedByOurOwn) {
    OneStream s;
    FakeInputPin downstream(/*failingAllocator=*/true);
    ASSERT_EQ(S_OK, s.stream->Connect(&downstream, nullptr));
    ASSERT_NE(nullptr, downstream.NotifiedAllocator());
    EXPECT_NE(downstream.OfferedAllocator(), downstream.NotifiedAllocator());
    // The replacement has to be known on both sides: the allocator announced downstream is the one
    // the stream itself holds.
    EXPECT_EQ(downstream.NotifiedAllocator(), s.stream->Allocator());
    EXPECT_EQ(S_OK, s.stream->Disconnect());
}

TEST_F(StreamCoreTest, ATypeThePinDoesNotOfferIsRefused) {
    OneStream s;
    FakeInputPin downstream;
    kit::MediaType other;
    ASSERT_EQ(S_OK, s.stream->ProposeMediaType(&other));
    // Only the rate differs, and no field is left as a wildcard. A fully named type that does not
    // fit gives VFW_E_TYPE_NOT_ACCEPTED, while a partial one gives VFW_E_NO_ACCEPTABLE_TYPES, as
    // the cases further down show.
    Wave(other)->nSamplesPerSec = 44100;
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, s.stream->Connect(&downstream, &other));
    EXPECT_FALSE(s.stream->IsConnected());
    // QueryAccept answers a mismatch with S_FALSE, which SUCCEEDED takes for success; callers have
    // to compare with S_OK.
    EXPECT_EQ(S_FALSE, s.stream->QueryAccept(&other));
}

// Delivery against a downstream that answers S_FALSE: the stream stops
// sending, without end-of-stream and without an error report.
TEST_F(StreamCoreTest, DownstreamRefusalEndsDeliveryQuietly) {
    OneStream s;
    FakeGraph graph(/*offerGraphConfig=*/true);
    FakeInputPin downstream;
    // The index counts from 0: samples 0, 1 and 2 are accepted and the fourth, index 3, is
    // refused. The refused sample counts as received, hence the 4 below.
    downstream.receiveResult = [](int index) { return index == 3 ? S_FALSE : S_OK; };
    // Joining comes before Pause because a connected pin needs the graph's IGraphConfig to become
    // active.
    ASSERT_EQ(S_OK, s.ref->JoinFilterGraph(&graph, L"source"));
    ASSERT_EQ(S_OK, s.stream->Connect(&downstream, nullptr));
    ASSERT_EQ(S_OK, s.ref->Pause());

    ASSERT_TRUE(WaitUntil([&] { return downstream.Received() >= 4; }, 5000));
    // Gives a stream that wrongly went on the time to send a fifth sample; without the wait the
    // counts could be read too early and pass by luck.
    Sleep(50);
    EXPECT_EQ(4, downstream.Received());
    // As many fills as samples received: after the refusal not even one more buffer was filled.
    EXPECT_EQ(4, s.stream->Fills());
    EXPECT_EQ(0, downstream.EndOfStreams());
    EXPECT_TRUE(graph.Events().empty());
    // The end of delivery is not the end of the thread. The worker stays until Stop, which is
    // checked below.
    EXPECT_TRUE(s.stream->WorkerExists());
    EXPECT_FALSE(s.stream->ThreadHasEnded()) << "idle, waiting for commands";

    EXPECT_EQ(S_OK, s.ref->Stop());
    EXPECT_FALSE(s.stream->WorkerExists());
    EXPECT_EQ(S_OK, s.stream->Disconnect());
    // graph is a local declared after s and goes first, so the filter leaves it while it still
    // exists.
    EXPECT_EQ(S_OK, s.ref->JoinFilterGraph(nullptr, nullptr));
}

// The receiving pin must be an input pin; it is asked before it is offered
// anything, so another output pin never sees ReceiveConnection.
TEST_F(StreamCoreTest, ConnectRefusesAnOutputPin) {
    kit::ComPtr<IBaseFilter> ref;
    CountingSourceFilter* filter = nullptr;
    ASSERT_EQ(S_OK, CountingSourceFilter::Create(2, nullptr, &ref, &filter));
    // Without a type here and with a fully named one below: the direction check comes first on
    // both ways through Connect.
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, filter->Stream(0)->Connect(filter->Stream(1), nullptr));
    EXPECT_FALSE(filter->Stream(0)->IsConnected());
    EXPECT_FALSE(filter->Stream(1)->IsConnected());

    // A second output pin, this time from a filter of the runtime and not from our own classes, so
    // the refusal cannot rest on knowing the other pin's class.
    kit::ComPtr<IBaseFilter> grabber = graph_test::CreateRuntimeFilter(graph_test::kSampleGrabber);
    ASSERT_TRUE(grabber);
    kit::ComPtr<IPin> grabberOut = graph_test::FirstPin(grabber.Get(), PINDIR_OUTPUT);
    ASSERT_TRUE(grabberOut);
    kit::MediaType offered;
    ASSERT_EQ(S_OK, filter->Stream(0)->ProposeMediaType(&offered));
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, filter->Stream(0)->Connect(grabberOut.Get(), &offered));
    EXPECT_FALSE(filter->Stream(0)->IsConnected());
    kit::ComPtr<IPin> connected;
    // The foreign pin has no IsConnected to call, so it is asked through IPin whether anything
    // reached it.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, grabberOut->ConnectedTo(connected.Put()));
}

// GUID_NULL in the major type, subtype or format type given to Connect is a
// wildcard; the fields it names must match the offered type.
struct PartialCase {
    const char* name;
    GUID majortype, subtype, formattype;
    HRESULT result;
};

class PartialTypeConnectTest : public ComTest, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PartialTypeConnectTest, MatchesTheNamedFieldsOnly) {
    OneStream s;
    FakeInputPin downstream;
    // Zeroed, so there is no format block even where the case names FORMAT_WaveFormatEx. Such a
    // case still connects, so a missing block must not count as a mismatch.
    AM_MEDIA_TYPE partial{};
    partial.majortype = GetParam().majortype;
    partial.subtype = GetParam().subtype;
    partial.formattype = GetParam().formattype;
    EXPECT_EQ(GetParam().result, s.stream->Connect(&downstream, &partial));
    // Result and state have to agree: a refused type leaves the pin unconnected.
    EXPECT_EQ(SUCCEEDED(GetParam().result), s.stream->IsConnected());
    if (s.stream->IsConnected()) {
        kit::MediaType offered;
        ASSERT_EQ(S_OK, s.stream->ProposeMediaType(&offered));
        // The wildcards must not survive into the connection. Even for AllNull, the agreed type
        // carries the GUIDs and the format block that the stream proposes.
        EXPECT_TRUE(offered.SameTypeAndFormat(s.stream->ConnectionType())) << "the full type is agreed";
        EXPECT_EQ(S_OK, s.stream->Disconnect());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartialTypeConnectTest,
    ::testing::Values(
        PartialCase{"NullSubtype", MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx, S_OK},
        PartialCase{"NullFormatType", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL, S_OK},
        PartialCase{"OnlySubtype", GUID_NULL, MEDIASUBTYPE_PCM, GUID_NULL, S_OK},
        PartialCase{"AllNull", GUID_NULL, GUID_NULL, GUID_NULL, S_OK},
        PartialCase{"OtherMajorType", MEDIATYPE_Video, GUID_NULL, GUID_NULL, VFW_E_NO_ACCEPTABLE_TYPES},
        PartialCase{"OtherSubtype", MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, GUID_NULL,
                    VFW_E_NO_ACCEPTABLE_TYPES},
        PartialCase{"OtherFormatType", GUID_NULL, GUID_NULL, FORMAT_None, VFW_E_NO_ACCEPTABLE_TYPES}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
