// FillSample when the media sample fails one of its calls. The runtime's
// samples never fail, so a scripted sample stands in; the stream itself is
// connected for real (the fill reads the connection format) and filled
// directly on the test's thread.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "pcm_graph.h"

namespace pcm_test {
namespace {

// The sample calls a fill makes, in the order it makes them.
enum class Step {
    GetPointer,
    GetSize,
    SetActualDataLength,
    GetActualDataLength,
    SetTime,
    SetPreroll,
    SetMediaType,
    SetDiscontinuity,
    SetSyncPoint,
    None
};

std::ostream& operator<<(std::ostream& os, Step step) {
    static const char* const names[] = {
        "GetPointer", "GetSize",      "SetActualDataLength", "GetActualDataLength", "SetTime",
        "SetPreroll", "SetMediaType", "SetDiscontinuity",    "SetSyncPoint",        "None"};
    return os << names[static_cast<int>(step)];
}

constexpr HRESULT kRefused = static_cast<HRESULT>(0x80040A01);  // no code a sample would give

// An IMediaSample of 16384 bytes that answers kRefused at `failAt` and records
// every call with what it was given.
class ScriptedSample : public IMediaSample {
public:
    explicit ScriptedSample(Step failAt = Step::None)
        : failAt_(failAt),
          buffer_(16384, 0x5A) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** data) override {
        if (Called(Step::GetPointer)) return kRefused;
        *data = buffer_.data();
        return S_OK;
    }
    long STDMETHODCALLTYPE GetSize() override {
        Called(Step::GetSize);
        return static_cast<long>(buffer_.size());
    }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        this->start = *start;
        this->stop = *stop;
        return Called(Step::SetTime) ? kRefused : S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL value) override {
        syncPoint = value;
        return Called(Step::SetSyncPoint) ? kRefused : S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL value) override {
        preroll = value;
        return Called(Step::SetPreroll) ? kRefused : S_OK;
    }
    long STDMETHODCALLTYPE GetActualDataLength() override {
        Called(Step::GetActualDataLength);
        return length;
    }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(long value) override {
        if (Called(Step::SetActualDataLength)) return kRefused;
        length = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) override {
        typeGiven = type;
        return Called(Step::SetMediaType) ? kRefused : S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL value) override {
        discontinuity = value;
        return Called(Step::SetDiscontinuity) ? kRefused : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

    std::vector<Step> calls;
    long length = -1;
    REFERENCE_TIME start = -1, stop = -1;
    BOOL preroll = -1, discontinuity = -1, syncPoint = -1;
    AM_MEDIA_TYPE* typeGiven = reinterpret_cast<AM_MEDIA_TYPE*>(1);

private:
    bool Called(Step step) {
        calls.push_back(step);
        return step == failAt_;
    }
    const Step failAt_;
    std::vector<BYTE> buffer_;
};

const std::vector<Step> kFullFill = {
    Step::GetPointer, Step::GetSize,      Step::SetActualDataLength, Step::GetActualDataLength, Step::SetTime,
    Step::SetPreroll, Step::SetMediaType, Step::SetDiscontinuity,    Step::SetSyncPoint};

// The calls of a fill that stops at `failAt`.
std::vector<Step> CallsUpTo(Step failAt) {
    std::vector<Step> calls;
    for (Step s : kFullFill) {
        calls.push_back(s);
        if (s == failAt) break;
    }
    return calls;
}

// A successful fill of an empty ring while prebuffering: 800 bytes of silence.
constexpr REFERENCE_TIME kSliceUnits = 500000;

using FillFailure = PcmTest;

// A null sample is refused before anything changes: the next fill is still
// the first one.
TEST_F(FillFailure, NullSampleIsRefusedAndChangesNothing) {
    ASSERT_EQ(S_OK, pcm->Build());
    EXPECT_EQ(E_POINTER, pcm->stream->FillSample(nullptr));
    ScriptedSample next;
    ASSERT_EQ(S_OK, pcm->stream->FillSample(&next));
    EXPECT_EQ(kFullFill, next.calls);
    EXPECT_EQ(800, next.length);
    EXPECT_EQ(0, next.start);
    EXPECT_EQ(kSliceUnits, next.stop);
    EXPECT_EQ(FALSE, next.preroll);
    EXPECT_EQ(nullptr, next.typeGiven);
    EXPECT_EQ(TRUE, next.discontinuity);
    EXPECT_EQ(TRUE, next.syncPoint);
}

struct FailCase {
    const char* name;
    Step failAt;
};

class FillFailureTable : public FillFailure, public ::testing::WithParamInterface<FailCase> {};

// Each failing call is returned as it came and ends the fill there. Time has
// moved on (by the sample's length and one unit) once SetTime was called,
// whatever it answered; the delivered flag never changes on a failure, so
// the marks of the next good fill are those of the fill that failed. Checked
// both before and after the first good fill.
TEST_P(FillFailureTable, ReturnsTheFailureAndKeepsTheDeliveredFlag) {
    const Step failAt = GetParam().failAt;
    const bool timeAdvances = failAt >= Step::SetTime;
    ASSERT_EQ(S_OK, pcm->Build());

    REFERENCE_TIME expectedStart = 0;
    for (const bool delivered : {false, true}) {
        // Named in each message rather than by SCOPED_TRACE: under Wine that
        // starts GoogleTest's per-thread helper thread, and one started in a
        // test's last milliseconds is still starting at exit, where Wine's
        // teardown of it kills a passed process with SIGSEGV under load.
        const char* const when = delivered ? "after a delivered sample" : "first fill";
        ScriptedSample failing(failAt);
        EXPECT_EQ(kRefused, pcm->stream->FillSample(&failing)) << when;
        EXPECT_EQ(CallsUpTo(failAt), failing.calls) << when;
        if (timeAdvances) {
            EXPECT_EQ(expectedStart, failing.start) << when;
            EXPECT_EQ(expectedStart + kSliceUnits, failing.stop) << when;
            expectedStart += kSliceUnits + 1;
        }
        if (failAt == Step::SetDiscontinuity) {
            EXPECT_EQ(delivered ? FALSE : TRUE, failing.discontinuity) << when;
        }
        if (failAt == Step::SetSyncPoint) { EXPECT_EQ(delivered ? FALSE : TRUE, failing.syncPoint) << when; }

        ScriptedSample next;
        ASSERT_EQ(S_OK, pcm->stream->FillSample(&next)) << when;
        EXPECT_EQ(kFullFill, next.calls) << when;
        EXPECT_EQ(800, next.length) << when << ": the ring is still prebuffering";
        EXPECT_EQ(expectedStart, next.start) << when;
        EXPECT_EQ(expectedStart + kSliceUnits, next.stop) << when;
        EXPECT_EQ(delivered ? FALSE : TRUE, next.discontinuity) << when;
        EXPECT_EQ(delivered ? FALSE : TRUE, next.syncPoint) << when;
        expectedStart += kSliceUnits + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, FillFailureTable,
                         ::testing::Values(FailCase{"GetPointer", Step::GetPointer},
                                           FailCase{"SetActualDataLength", Step::SetActualDataLength},
                                           FailCase{"SetTime", Step::SetTime},
                                           FailCase{"SetPreroll", Step::SetPreroll},
                                           FailCase{"SetMediaType", Step::SetMediaType},
                                           FailCase{"SetDiscontinuity", Step::SetDiscontinuity},
                                           FailCase{"SetSyncPoint", Step::SetSyncPoint}),
                         [](const ::testing::TestParamInfo<FailCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace pcm_test
