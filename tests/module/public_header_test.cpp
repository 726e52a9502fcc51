// The public header as hosts use it: a C and a C++ translation unit of one
// program both include it, neither defines INITGUID, and they see one and the
// same identifiers with the documented values.
#include <gtest/gtest.h>

#include <windows.h>

#include "tolvane.h"

extern "C" const GUID* HostC_FilterClass(void);
extern "C" const GUID* HostC_PushInterface(void);
extern "C" HRESULT HostC_Push(IPcmStreamPush* push, const SHORT* samples, ULONG* bytes);
extern "C" void HostC_LiveSourceFigures(long* limits, REFERENCE_TIME* times);
extern "C" const GUID* HostC_PacedInterface(void);
extern "C" HRESULT HostC_PaceByDefault(IPcmPacedDelivery* pacing, PcmPacingStatus* status);
extern "C" unsigned HostC_StatusSize(void);
extern "C" const GUID* HostC_AdaptiveInterface(void);
extern "C" HRESULT HostC_AdaptByDefault(IPcmAdaptiveDelivery* adaptive, PcmAdaptiveStatus* status);
extern "C" unsigned HostC_AdaptiveStatusSize(void);

namespace {

std::wstring Text(const GUID& guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

TEST(PublicHeader, IdentifiersAreSharedAndHaveTheirValues) {
    EXPECT_EQ(&CLSID_PcmSourceFilter, HostC_FilterClass());
    EXPECT_EQ(&IID_IPcmStreamPush, HostC_PushInterface());
    EXPECT_EQ(L"{1BE706E6-0BE2-4942-9997-0090BE09D7E2}", Text(CLSID_PcmSourceFilter));
    EXPECT_EQ(L"{78C20882-079E-4227-8025-83266E112EB0}", Text(IID_IPcmStreamPush));
    EXPECT_TRUE(IsEqualGUID(__uuidof(IPcmStreamPush), IID_IPcmStreamPush));
    EXPECT_EQ(&IID_IPcmPacedDelivery, HostC_PacedInterface());
    EXPECT_EQ(L"{03E23996-011A-473F-95D0-C326F8A07BD7}", Text(IID_IPcmPacedDelivery));
    EXPECT_TRUE(IsEqualGUID(__uuidof(IPcmPacedDelivery), IID_IPcmPacedDelivery));
    EXPECT_EQ(&IID_IPcmAdaptiveDelivery, HostC_AdaptiveInterface());
    EXPECT_EQ(L"{05060B2B-DE2D-4F4D-9107-983EF457A1B0}", Text(IID_IPcmAdaptiveDelivery));
    EXPECT_TRUE(IsEqualGUID(__uuidof(IPcmAdaptiveDelivery), IID_IPcmAdaptiveDelivery));
}

// A stack object behind an interface: no other interface, no count.
template <class Interface>
struct Uncounted : Interface {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// The paced interface's C table and status record have the C++ layout.
TEST(PublicHeader, CTableReachesThePacingMethods) {
    struct Recorder : Uncounted<IPcmPacedDelivery> {
        HRESULT STDMETHODCALLTYPE SetPacing(BOOL enable, LONG target) override {
            seenEnable = enable;
            seenTarget = target;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE GetPacing(PcmPacingStatus* status) override {
            status->mode = PCM_PACING_ON_CLOCK;
            status->droppedSamples = 0x123456789LL;
            return S_FALSE;
        }
        BOOL seenEnable = FALSE;
        LONG seenTarget = -1;
    } recorder;
    PcmPacingStatus status{};
    EXPECT_EQ(S_FALSE, HostC_PaceByDefault(&recorder, &status));
    EXPECT_TRUE(recorder.seenEnable);
    EXPECT_EQ(0, recorder.seenTarget);
    EXPECT_EQ(PCM_PACING_ON_CLOCK, status.mode);
    EXPECT_EQ(0x123456789LL, status.droppedSamples);
    EXPECT_EQ(sizeof(PcmPacingStatus), HostC_StatusSize());
}

// The adaptive interface's C table and status record have the C++ layout.
TEST(PublicHeader, CTableReachesTheAdaptiveMethods) {
    struct Recorder : Uncounted<IPcmAdaptiveDelivery> {
        HRESULT STDMETHODCALLTYPE SetAdaptive(BOOL enable, LONG min, LONG max) override {
            seenEnable = enable;
            seenMin = min;
            seenMax = max;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE GetAdaptive(PcmAdaptiveStatus* status) override {
            status->mode = PCM_ADAPTIVE_OWN_CLOCK;
            status->underrunMilliseconds = 1234;
            return S_FALSE;
        }
        BOOL seenEnable = FALSE;
        LONG seenMin = -1, seenMax = -1;
    } recorder;
    PcmAdaptiveStatus status{};
    EXPECT_EQ(S_FALSE, HostC_AdaptByDefault(&recorder, &status));
    EXPECT_TRUE(recorder.seenEnable);
    EXPECT_EQ(0, recorder.seenMin);
    EXPECT_EQ(0, recorder.seenMax);
    EXPECT_EQ(PCM_ADAPTIVE_OWN_CLOCK, status.mode);
    EXPECT_EQ(1234, status.underrunMilliseconds);
    EXPECT_EQ(sizeof(PcmAdaptiveStatus), HostC_AdaptiveStatusSize());
}

// The C table has the C++ layout: a call through the C macro reaches PushPcm.
TEST(PublicHeader, CTableReachesPushPcm) {
    struct Recorder : Uncounted<IPcmStreamPush> {
        HRESULT STDMETHODCALLTYPE PushPcm(LONG index, const SHORT* data, ULONG* bytes) override {
            seenIndex = index;
            seenData = data;
            *bytes = 2;
            return S_FALSE;
        }
        LONG seenIndex = -1;
        const SHORT* seenData = nullptr;
    } recorder;
    const SHORT samples[2] = {1, 2};
    ULONG bytes = 4;
    EXPECT_EQ(S_FALSE, HostC_Push(&recorder, samples, &bytes));
    EXPECT_EQ(0, recorder.seenIndex);
    EXPECT_EQ(samples, recorder.seenData);
    EXPECT_EQ(2u, bytes);
}

// The figures a host plans its buffers and offsets by read the same in C,
// with the 64-bit times whole.
TEST(PublicHeader, LiveSourceFiguresReadTheSameFromC) {
    long limits[8] = {};
    REFERENCE_TIME times[3] = {};
    HostC_LiveSourceFigures(limits, times);
    EXPECT_EQ(16384, limits[0]);
    EXPECT_EQ(80, limits[1]);
    EXPECT_EQ(16384, limits[2]);
    EXPECT_EQ(64, limits[3]);
    EXPECT_EQ(4096, limits[4]);
    EXPECT_EQ(4096, limits[5]);
    EXPECT_EQ(2, limits[6]) << "behind a filter that hands the allocator on";
    EXPECT_EQ(3, limits[7]) << "paced on the filter's own clock";
    EXPECT_EQ(500000, times[0]);
    EXPECT_EQ(9500000, times[1]);
    EXPECT_EQ(36000000000LL, times[2]);
}

}  // namespace
