// The output pin's type, buffer request and ring sizing, through the hooks
// the kit calls and through a real connection to the Sample Grabber.
#include <gtest/gtest.h>

#include <cstring>

#include "pcm_graph.h"

namespace pcm_test {
namespace {

// Mono, 8000 Hz, 16 bit: the block is 1 * 16 / 8 = 2 bytes and the rate 8000 * 2 = 16000 bytes per
// second. The last field says that no extra format bytes follow.
const WAVEFORMATEX kStreamFormat = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};

using StreamHooks = PcmTest;

TEST_F(StreamHooks, OffersExactlyTheOnePcmType) {
    ASSERT_EQ(S_OK, pcm->Create());
    kit::MediaType type;
    ASSERT_EQ(S_OK, pcm->stream->TypeAtPosition(0, &type));
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, type.majortype));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_PCM, type.subtype));
    EXPECT_TRUE(IsEqualGUID(FORMAT_WaveFormatEx, type.formattype));
    EXPECT_TRUE(type.bFixedSizeSamples);
    EXPECT_FALSE(type.bTemporalCompression);
    // One sample of the type is one 16-bit mono value, the same as the format's block size.
    EXPECT_EQ(2u, type.lSampleSize);
    EXPECT_EQ(nullptr, type.pUnk);
    ASSERT_EQ(18u, type.cbFormat);
    // WAVEFORMATEX is packed to 18 bytes without padding, so a plain byte comparison covers each
    // field.
    EXPECT_EQ(0, std::memcmp(type.pbFormat, &kStreamFormat, 18));

    kit::MediaType more;
    // VFW_S_NO_MORE_ITEMS is a success code, so the end of the list has to be compared by value.
    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, pcm->stream->TypeAtPosition(1, &more));
    EXPECT_EQ(E_POINTER, pcm->stream->ProposeMediaType(nullptr));
}

// change edits the proposed format in place. A plain function pointer is enough, because the
// lambdas in the table capture nothing.
struct FormatCase {
    const char* name;
    void (*change)(WAVEFORMATEX&);
    HRESULT expected;
};

class VerifyTypeTable : public StreamHooks, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(VerifyTypeTable, AcceptsOnlyTheProposedFormat) {
    ASSERT_EQ(S_OK, pcm->Create());
    kit::MediaType type;
    ASSERT_EQ(S_OK, pcm->stream->TypeAtPosition(0, &type));
    // Starts from the pin's own proposal, so the edited fields are the only possible reason for a
    // refusal.
    GetParam().change(*reinterpret_cast<WAVEFORMATEX*>(type.pbFormat));
    EXPECT_EQ(GetParam().expected, pcm->stream->VerifyType(&type));
}

// The changed formats stay consistent in themselves: 11025 * 2 = 22050 bytes per second, and for
// stereo 2 * 16 / 8 = 4 bytes per block and 8000 * 4 = 32000. They are refused for differing from
// the proposal, not for a malformed header.
INSTANTIATE_TEST_SUITE_P(Formats, VerifyTypeTable,
                         ::testing::Values(FormatCase{"Proposed", [](WAVEFORMATEX&) {}, S_OK},
                                           FormatCase{"Rate11025",
                                                      [](WAVEFORMATEX& f) {
                                                          f.nSamplesPerSec = 11025;
                                                          f.nAvgBytesPerSec = 22050;
                                                      },
                                                      E_FAIL},
                                           FormatCase{"Stereo",
                                                      [](WAVEFORMATEX& f) {
                                                          f.nChannels = 2;
                                                          f.nBlockAlign = 4;
                                                          f.nAvgBytesPerSec = 32000;
                                                      },
                                                      E_FAIL}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.name);
                         });

// An allocator that grants a fixed buffer size, or refuses: what no runtime
// allocator does on request.
class GrantingAllocator : public IMemAllocator {
public:
    GrantingAllocator(long grant, HRESULT answer)
        : grant_(grant),
          answer_(answer) {}
    // Hands out the pointer without counting a reference, in line with the fixed AddRef and
    // Release below.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMemAllocator)) {
            *out = static_cast<IMemAllocator*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The allocator lives on the test's stack, so references are not counted; the fixed answers
    // never reach zero.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                            ALLOCATOR_PROPERTIES* actual) override {
        // Saved before the refusal, so that the test can check the request in the Refused case
        // too.
        asked = *request;
        if (FAILED(answer_)) return answer_;
        *actual = *request;
        // Everything but the buffer size is granted as asked, which leaves the size as the one
        // thing the hook can object to.
        actual->cbBuffer = grant_;
        return S_OK;
    }
    // The rest of the interface answers E_NOTIMPL, as negotiating the size needs SetProperties
    // alone.
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Commit() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Decommit() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }

    ALLOCATOR_PROPERTIES asked{};

private:
    const long grant_;
    const HRESULT answer_;
};

// grant matters only when allocatorAnswer is a success; a refusal returns before it is used.
struct SizeCase {
    const char* name;
    long grant;
    HRESULT allocatorAnswer;
    HRESULT expected;
};

class SizeBuffersTable : public StreamHooks, public ::testing::WithParamInterface<SizeCase> {};

// The hook reads the connection format, so the pin is connected for real
// first; the fake allocator only stands in for the answer.
TEST_P(SizeBuffersTable, AsksForOne16KBufferAndChecksTheGrant) {
    ASSERT_EQ(S_OK, pcm->Build());
    GrantingAllocator allocator(GetParam().grant, GetParam().allocatorAnswer);
    // Each field starts with a value that shows what the hook does with it: the count 7 and size
    // 4096 must be replaced by 1 and 16384, while alignment 4 and prefix 8 must pass through
    // unchanged.
    ALLOCATOR_PROPERTIES request{};
    request.cBuffers = 7;
    request.cbBuffer = 4096;
    request.cbAlign = 4;
    request.cbPrefix = 8;
    EXPECT_EQ(GetParam().expected, pcm->stream->SizeBuffers(&allocator, &request));
    // 16384 bytes hold 8192 values, just over one second at 8000 Hz.
    EXPECT_EQ(16384, allocator.asked.cbBuffer);
    EXPECT_EQ(1, allocator.asked.cBuffers);
    EXPECT_EQ(4, allocator.asked.cbAlign);
    EXPECT_EQ(8, allocator.asked.cbPrefix);
}

// A grant of 8192 bytes fails even though the allocator itself answered S_OK, while a larger one
// is accepted. The allocator's own error has to come back as it is, not turned into E_FAIL.
INSTANTIATE_TEST_SUITE_P(
    Grants, SizeBuffersTable,
    ::testing::Values(SizeCase{"FullGrant", 16384, S_OK, S_OK}, SizeCase{"LargerGrant", 32768, S_OK, S_OK},
                      SizeCase{"HalfGrant", 8192, S_OK, E_FAIL},
                      SizeCase{"Refused", 0, VFW_E_ALREADY_COMMITTED, VFW_E_ALREADY_COMMITTED}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// Only Create is called, so the null checks have to work on a pin that has no connection format
// yet.
TEST_F(StreamHooks, SizeBuffersRefusesNullArguments) {
    ASSERT_EQ(S_OK, pcm->Create());
    GrantingAllocator allocator(16384, S_OK);
    ALLOCATOR_PROPERTIES request{};
    EXPECT_EQ(E_POINTER, pcm->stream->SizeBuffers(nullptr, &request));
    EXPECT_EQ(E_POINTER, pcm->stream->SizeBuffers(&allocator, nullptr));
}

// A real connection: the negotiated allocator holds 16384-byte buffers and
// the ring is sized to one second plus the empty slot.
TEST_F(StreamHooks, ConnectionNegotiatesTheBufferAndSizesTheRing) {
    ASSERT_EQ(S_OK, pcm->Build());
    ASSERT_NE(nullptr, pcm->stream->Allocator());
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(S_OK, pcm->stream->Allocator()->GetProperties(&actual));
    // At least, not exactly: an allocator may grant more than it was asked for.
    EXPECT_GE(actual.cbBuffer, 16384);
    EXPECT_GE(actual.cBuffers, 1);
    EXPECT_TRUE(pcm->stream->Ring()->HasStorage());
    // 8000 values plus one slot that stays empty, which is why the push tests see at most 16000
    // bytes taken.
    EXPECT_EQ(8001u, pcm->stream->Ring()->Capacity());

    AM_MEDIA_TYPE agreed{};
    // Fills agreed with a copy whose format block belongs to the caller, hence the
    // FreeMediaTypeContents at the end.
    ASSERT_EQ(S_OK, pcm->out->ConnectionMediaType(&agreed));
    ASSERT_EQ(18u, agreed.cbFormat);
    EXPECT_EQ(0, std::memcmp(agreed.pbFormat, &kStreamFormat, 18));
    kit::FreeMediaTypeContents(agreed);
}

}  // namespace
}  // namespace pcm_test
