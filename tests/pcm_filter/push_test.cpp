// The push path and the filter's interface query.
#include <gtest/gtest.h>

#include <climits>

#include "pcm_graph.h"

namespace pcm_test {
namespace {

using PushPath = PcmTest;

// The ring has no storage until the pin is connected, so all 320 bytes are turned down, yet
// PushPcm still answers S_OK, as Push expects.
TEST_F(PushPath, BeforeAnyConnectionNothingIsTaken) {
    ASSERT_EQ(S_OK, pcm->Create());
    const auto audio = Counting(160);
    EXPECT_EQ(0u, pcm->Push(audio));
    EXPECT_FALSE(pcm->stream->Ring()->HasStorage());
}

// One push: offered and taken are byte counts, index is the stream number handed to PushPcm.
struct PushCase {
    const char* name;
    LONG index;
    ULONG offered;
    ULONG taken;
};

class PushTable : public PushPath, public ::testing::WithParamInterface<PushCase> {};

// Into the empty ring of a connected filter.
TEST_P(PushTable, ByteCountComesBackEvenAndOnlyForStreamZero) {
    ASSERT_EQ(S_OK, pcm->Build());
    // 10000 values are 20000 bytes, enough to back the largest offer in the table.
    const auto audio = Counting(10000);
    EXPECT_EQ(GetParam().taken, pcm->Push(audio.data(), GetParam().offered, GetParam().index));
    // The write index counts 16-bit slots, hence the halving: 7 bytes offered, 6 taken, index 3.
    // For a refused stream index it must stay at 0.
    EXPECT_EQ(GetParam().taken / 2, pcm->stream->Ring()->WriteIndex());
}

// The ring takes at most 8000 values, so an offer of 20000 bytes is cut to 16000. Odd offers are
// rounded down to whole values, which leaves nothing of a single byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, PushTable,
    ::testing::Values(PushCase{"Packet", 0, 320, 320}, PushCase{"OddCount", 0, 7, 6},
                      PushCase{"OneByte", 0, 1, 0}, PushCase{"Nothing", 0, 0, 0},
                      PushCase{"MoreThanTheRing", 0, 20000, 16000}, PushCase{"IndexOne", 1, 320, 0},
                      PushCase{"IndexMinusOne", -1, 320, 0}, PushCase{"MostNegativeIndex", LONG_MIN, 320, 0}),
    [](const ::testing::TestParamInfo<PushCase>& info) { return std::string(info.param.name); });

TEST_F(PushPath, FullRingTakesNothingAndOverflowTakesTheFreeSlots) {
    ASSERT_EQ(S_OK, pcm->Build());
    const auto audio = Counting(8000);
    // The graph is never started, so nothing drains the ring between pushes: 15000 bytes fill 7500
    // of the 8000 usable slots.
    EXPECT_EQ(15000u, pcm->Push(audio.data(), 15000));
    EXPECT_EQ(1000u, pcm->Push(audio.data(), 2000));  // 500 slots were free
    EXPECT_EQ(0u, pcm->Push(audio.data(), 2));
}

TEST_F(PushPath, NullPointersAreRefusedAndTakeNothing) {
    ASSERT_EQ(S_OK, pcm->Build());
    const auto audio = Counting(160);
    ULONG count = 320;
    // Calls the interface directly, because Push would report the expected E_POINTER as a failure.
    // The count must be reset from 320 to 0, so that a host that looks only at the count resends
    // everything.
    EXPECT_EQ(E_POINTER, pcm->push->PushPcm(0, nullptr, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(E_POINTER, pcm->push->PushPcm(0, audio.data(), nullptr));
    EXPECT_EQ(0u, pcm->stream->Ring()->WriteIndex());
}

// A disconnection keeps the ring's storage and audio; the next connection
// empties it.
TEST_F(PushPath, DisconnectionKeepsTheRingAndReconnectionEmptiesIt) {
    ASSERT_EQ(S_OK, pcm->Build());
    const auto audio = Counting(8000);
    // 8000 bytes are the first 4000 values, half of what the ring can take.
    EXPECT_EQ(8000u, pcm->Push(audio.data(), 8000));
    ASSERT_EQ(S_OK, pcm->Disconnect());
    EXPECT_FALSE(pcm->stream->IsConnected());
    // Values 4001 to 8000 fill the other half while the pin is disconnected. The next push finds
    // no room only if the first half is still there.
    EXPECT_EQ(8000u, pcm->Push(audio.data() + 4000, 8000));
    EXPECT_EQ(0u, pcm->Push(audio.data(), 2)) << "the audio from before the disconnection was lost";
    EXPECT_EQ(audio[1], pcm->stream->Ring()->PeekSlot(1));

    ASSERT_EQ(S_OK, pcm->Connect());
    EXPECT_EQ(0u, pcm->stream->Ring()->WriteIndex());
    // Slot 1 held the value 2 before, so reading 0 shows that the storage was cleared and not just
    // the index reset.
    EXPECT_EQ(0, pcm->stream->Ring()->PeekSlot(1));
    EXPECT_EQ(320u, pcm->Push(audio.data(), 320));
}

using InterfaceQuery = PcmTest;

TEST_F(InterfaceQuery, PushInterfaceSharesTheFilterIdentity) {
    ASSERT_EQ(S_OK, pcm->Create());
    IBaseFilter* base = pcm->filterRef.Get();

    EXPECT_EQ(E_POINTER, base->QueryInterface(IID_IPcmStreamPush, nullptr));
    EXPECT_EQ(E_POINTER, pcm->push->QueryInterface(IID_IPcmStreamPush, nullptr));

    kit::ComPtr<IBaseFilter> viaPush;
    ASSERT_EQ(S_OK, pcm->push->QueryInterface(IID_IBaseFilter, viaPush.PutVoid()));
    EXPECT_EQ(base, viaPush.Get());

    // COM requires that a query for IUnknown gives the same pointer from every interface of an
    // object; comparing those pointers is the test for identity.
    kit::ComPtr<IUnknown> fromBase, fromPush;
    ASSERT_EQ(S_OK, base->QueryInterface(IID_IUnknown, fromBase.PutVoid()));
    ASSERT_EQ(S_OK, pcm->push->QueryInterface(IID_IUnknown, fromPush.PutVoid()));
    EXPECT_EQ(fromBase.Get(), fromPush.Get());

    // One query, one more reference on the filter.
    const LONG before = pcm->filter->RefCount();
    IPcmStreamPush* again = nullptr;
    ASSERT_EQ(S_OK, base->QueryInterface(IID_IPcmStreamPush, reinterpret_cast<void**>(&again)));
    EXPECT_EQ(pcm->push.Get(), again);
    EXPECT_EQ(before + 1, pcm->filter->RefCount());
    // Gives back the reference from the raw query; without this the filter would outlive the graph
    // and fail the live object check in TearDown.
    again->Release();

    // Starts as a non-null value, so that the check can tell a pointer set to null from one left
    // alone.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, pcm->push->QueryInterface(IID_IMediaSeeking, &none));
    EXPECT_EQ(nullptr, none);
}

// An outer object that aggregates the filter: no real host does this here.
class Outer : public IUnknown {
public:
    // Refuses every interface and counts the calls, so a forwarded query shows up in queries.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        ++queries;
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    // Never deletes: the object lives on the test's stack, and refs is there to be compared.
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
    int refs = 1;
    int queries = 0;
};

TEST_F(InterfaceQuery, AggregatedPushInterfaceForwardsToTheOuterObject) {
    Outer outer;
    HRESULT hr = S_OK;
    kit::INonDelegatingUnknown* inner = PcmSourceFilter::CreateInstance(&outer, &hr);
    ASSERT_NE(nullptr, inner);
    ASSERT_EQ(S_OK, hr);
    // The test's own reference on the filter itself. References taken through push are counted on
    // the outer object and would not keep the filter alive.
    inner->NonDelegatingAddRef();

    IPcmStreamPush* push = nullptr;
    ASSERT_EQ(S_OK, inner->NonDelegatingQueryInterface(IID_IPcmStreamPush, reinterpret_cast<void**>(&push)));
    EXPECT_EQ(2, outer.refs) << "the inner query AddRefs through the owner";
    void* other = nullptr;
    // The result is ignored, since Outer refuses everything; what matters is that the query
    // reached it.
    push->QueryInterface(IID_IBaseFilter, &other);
    EXPECT_EQ(1, outer.queries);
    // Goes to the outer object as well, taking refs from 2 back to 1.
    push->Release();
    EXPECT_EQ(1, outer.refs);
    inner->NonDelegatingRelease();
}

}  // namespace
}  // namespace pcm_test
