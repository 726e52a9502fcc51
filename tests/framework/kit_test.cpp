// Kit pieces whose behaviour the framework relies on but cannot show itself:
// media type ownership, the pin's flow control, the worker hand-over.
#include <cstring>

#include "enum_media_types.h"
#include "graph_test_support.h"

using graph_test::ComTest;
using graph_test::CountingSourceFilter;
using graph_test::CountingStream;

namespace {

class KitTest : public ComTest {};

DWORD WINAPI UnblockSoon(void* flow) {
    Sleep(30);
    return static_cast<DWORD>(static_cast<IPinFlowControl*>(flow)->Block(0, nullptr));
}

TEST_F(KitTest, AllocFormatBufferKeepsABlockOfTheSameLength) {
    kit::MediaType mt;
    BYTE* first = mt.AllocFormatBuffer(18);
    ASSERT_NE(nullptr, first);
    first[0] = 0x5a;
    EXPECT_EQ(first, mt.AllocFormatBuffer(18));
    EXPECT_EQ(0x5a, mt.Format()[0]) << "contents kept";
    BYTE* other = mt.AllocFormatBuffer(20);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(20u, mt.FormatLength());

    kit::MediaType copy(mt);
    EXPECT_NE(mt.Format(), copy.Format()) << "a copy owns its own block";
    EXPECT_TRUE(copy.SameTypeAndFormat(mt));
}

TEST_F(KitTest, AudioMediaTypeFromAWaveFormat) {
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    kit::MediaType copied;
    ASSERT_EQ(S_OK, kit::CreateAudioMediaType(&format, &copied, true));
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, copied.majortype));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_PCM, copied.subtype));
    EXPECT_TRUE(IsEqualGUID(FORMAT_WaveFormatEx, copied.formattype));
    EXPECT_TRUE(copied.bFixedSizeSamples);
    EXPECT_FALSE(copied.bTemporalCompression);
    EXPECT_EQ(2u, copied.lSampleSize);
    ASSERT_EQ(18u, copied.FormatLength());
    EXPECT_EQ(0, std::memcmp(copied.Format(), &format, 18));

    // Without copying, the block already in place stays.
    kit::MediaType inPlace;
    BYTE* block = inPlace.AllocFormatBuffer(18);
    std::memcpy(block, &format, 18);
    ASSERT_EQ(S_OK, kit::CreateAudioMediaType(reinterpret_cast<WAVEFORMATEX*>(block), &inPlace, false));
    EXPECT_EQ(block, inPlace.Format());
    EXPECT_TRUE(inPlace.SameTypeAndFormat(copied));
}

TEST_F(KitTest, EnumMediaTypesHandsOutTaskMemoryCopiesOfTheOfferedType) {
    kit::ComPtr<IBaseFilter> ref;
    CountingSourceFilter* filter = nullptr;
    ASSERT_EQ(S_OK, CountingSourceFilter::Create(1, nullptr, &ref, &filter));
    kit::ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(S_OK, filter->Stream(0)->EnumMediaTypes(types.Put()));
    AM_MEDIA_TYPE* got[2] = {};
    ULONG fetched = 0;
    EXPECT_EQ(S_FALSE, types->Next(2, got, &fetched));
    ASSERT_EQ(1u, fetched);
    kit::MediaType proposed;
    filter->Stream(0)->ProposeMediaType(&proposed);
    EXPECT_TRUE(proposed.SameTypeAndFormat(*got[0]));
    kit::DeleteMediaType(got[0]);
    EXPECT_EQ(S_OK, types->Reset());
    EXPECT_EQ(S_OK, types->Skip(1));
    EXPECT_EQ(S_FALSE, types->Skip(1));
}

// Flow control: a blocked pin holds the streaming thread back until it is
// unblocked, or gives up when the stop event is signalled.
TEST_F(KitTest, BlockedPinWaitsForUnblockOrGivesUpOnStop) {
    kit::ComPtr<IBaseFilter> ref;
    CountingSourceFilter* filter = nullptr;
    ASSERT_EQ(S_OK, CountingSourceFilter::Create(1, nullptr, &ref, &filter));
    CountingStream* pin = filter->Stream(0);
    kit::Event stop(true, false);
    pin->SetConfigInfo(nullptr, stop.Handle());

    kit::ComPtr<IPinFlowControl> flow;
    ASSERT_EQ(S_OK, pin->QueryInterface(IID_IPinFlowControl, flow.PutVoid()));
    EXPECT_EQ(E_INVALIDARG, flow->Block(0, stop.Handle())) << "unblock takes no event";
    EXPECT_EQ(E_INVALIDARG, flow->Block(0x10, nullptr));

    // Asynchronous block during a pass: the event is signalled when the pass ends.
    kit::Event blocked(true, false);
    ASSERT_EQ(S_OK, pin->StartUsingOutputPin());
    EXPECT_EQ(S_OK, flow->Block(AM_PIN_FLOW_CONTROL_BLOCK, blocked.Handle()));
    EXPECT_FALSE(blocked.IsSet());
    pin->StopUsingOutputPin();
    EXPECT_TRUE(blocked.IsSet());

    // While blocked, a new pass waits; unblocking from another thread lets it in.
    HANDLE unblocker = CreateThread(nullptr, 0, &UnblockSoon, flow.Get(), 0, nullptr);
    EXPECT_EQ(S_OK, pin->StartUsingOutputPin());
    pin->StopUsingOutputPin();
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(unblocker, 5000));
    CloseHandle(unblocker);

    // Blocked with the stop event signalled: the pass is refused.
    EXPECT_EQ(S_OK, flow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    stop.Set();
    EXPECT_EQ(VFW_E_STATE_CHANGED, pin->StartUsingOutputPin());
    EXPECT_EQ(S_OK, flow->Block(0, nullptr));
    pin->SetConfigInfo(nullptr, nullptr);
}

// A worker thread that answers its first command with a failure and ends.
class ShortLivedWorker : public kit::WorkerThread {
public:
    using kit::WorkerThread::CheckRequest;
    DWORD WorkerMain() override {
        DWORD seen = 0;
        const DWORD request = GetRequest();
        stillPendingAfterTaking = CheckRequest(&seen) && seen == request;
        Reply(static_cast<DWORD>(E_ABORT));
        return 1;
    }
    bool stillPendingAfterTaking = false;
};

TEST_F(KitTest, WorkerHandOverKeepsTheCommandPendingUntilTheReplyAndSurvivesAnEndedThread) {
    ShortLivedWorker worker;
    EXPECT_EQ(E_FAIL, worker.CallWorker(1)) << "no thread yet";
    ASSERT_TRUE(worker.Create());
    EXPECT_FALSE(worker.Create()) << "one thread at a time";
    EXPECT_EQ(E_ABORT, worker.CallWorker(7));
    EXPECT_TRUE(worker.stillPendingAfterTaking);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker.ThreadHandle(), 5000));
    EXPECT_TRUE(worker.ThreadHasEnded());
    EXPECT_EQ(E_FAIL, worker.CallWorker(2)) << "an ended thread cannot leave the sender waiting";
}

}  // namespace

namespace {

DWORD WINAPI HeldHere(void* section) {
    return static_cast<kit::CriticalSection*>(section)->IsHeldByCurrentThread() ? 1 : 0;
}

// The debug-build lock checks rest on this: held on the taking thread,
// through re-entry, and nowhere else.
TEST(CriticalSectionTest, KnowsWhetherTheCallingThreadHoldsIt) {
    kit::CriticalSection section;
    EXPECT_FALSE(section.IsHeldByCurrentThread());
    {
        kit::ScopedLock<kit::CriticalSection> outer(section);
        kit::ScopedLock<kit::CriticalSection> inner(section);
        EXPECT_TRUE(section.IsHeldByCurrentThread());
        HANDLE other = CreateThread(nullptr, 0, &HeldHere, &section, 0, nullptr);
        ASSERT_NE(nullptr, other);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(other, 10000));
        DWORD heldThere = 2;
        GetExitCodeThread(other, &heldThere);
        CloseHandle(other);
        EXPECT_EQ(0u, heldThere) << "another thread does not hold it";
    }
    EXPECT_FALSE(section.IsHeldByCurrentThread());
}

}  // namespace
