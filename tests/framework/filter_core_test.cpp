// SourceFilterCore: pin lookup, the stop event, graph membership.
#include <climits>
#include <string>

#include "graph_test_support.h"

using graph_test::ComTest;
using graph_test::CountingSourceFilter;
using graph_test::CountingStream;
using graph_test::FakeGraph;
using graph_test::FakeInputPin;

namespace {

// Pairs an id text with the stream it should resolve to in a filter of two streams. The text
// counts from one and `expectedPosition` from zero, so L"2" goes with 1.
struct FindPinCase {
    const char* name;
    const wchar_t* id;
    int expectedPosition;  // -1: not found
};

class FindPinTest : public ComTest, public ::testing::WithParamInterface<FindPinCase> {};

TEST_P(FindPinTest, ParsesTheOneBasedNumber) {
    const FindPinCase& c = GetParam();
    kit::ComPtr<IBaseFilter> ref;
    CountingSourceFilter* filter = nullptr;
    ASSERT_EQ(S_OK, CountingSourceFilter::Create(2, nullptr, &ref, &filter));
    // Pins are counted on their filter here, so the count taken before the lookup shows whether
    // FindPin handed out a reference: one more on success, unchanged on failure.
    const LONG before = filter->RefCount();
    // A non-null start value lets the failing cases tell an output that FindPin cleared from one
    // it never wrote.
    IPin* pin = reinterpret_cast<IPin*>(0x1);
    const HRESULT hr = ref->FindPin(c.id, &pin);
    if (c.expectedPosition < 0) {
        EXPECT_EQ(VFW_E_NOT_FOUND, hr);
        EXPECT_EQ(nullptr, pin);
        EXPECT_EQ(before, filter->RefCount());
    } else {
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(static_cast<IPin*>(filter->Stream(c.expectedPosition)), pin);
        EXPECT_EQ(before + 1, filter->RefCount());
        // EXPECT does not end the test, so a lookup that wrongly failed can get here with a null
        // pin.
        if (pin) pin->Release();
    }
}

// With two streams, "2" is the last valid number and "3" the first past the end. Blanks and a plus
// sign may lead, and parsing stops at the first character that is no digit, so "1abc" reads as 1
// and gives position 0. Text without digits finds nothing. The huge number exceeds 64 bits and
// must be not found, never wrapped or cut to a valid position.
INSTANTIATE_TEST_SUITE_P(Cases, FindPinTest,
                         ::testing::Values(FindPinCase{"One", L"1", 0}, FindPinCase{"Two", L"2", 1},
                                           FindPinCase{"LeadingBlanks", L"  \t1", 0},
                                           FindPinCase{"TrailingLetters", L"1abc", 0},
                                           FindPinCase{"PlusSign", L"+2", 1}, FindPinCase{"Zero", L"0", -1},
                                           FindPinCase{"PastTheEnd", L"3", -1},
                                           FindPinCase{"Negative", L"-1", -1}, FindPinCase{"Empty", L"", -1},
                                           FindPinCase{"LettersOnly", L"abc", -1},
                                           FindPinCase{"Huge", L"99999999999999999999999", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

class FilterCoreTest : public ComTest {};

TEST_F(FilterCoreTest, FindPinAnswersNullPointers) {
    kit::ComPtr<IBaseFilter> ref;
    ASSERT_EQ(S_OK, CountingSourceFilter::Create(1, nullptr, &ref, nullptr));
    EXPECT_EQ(E_POINTER, ref->FindPin(L"1", nullptr));
    IPin* pin = reinterpret_cast<IPin*>(0x1);
    // A null id is refused, yet the output is still cleared, so a caller that ignores the result
    // holds no stale pin.
    EXPECT_EQ(E_POINTER, ref->FindPin(nullptr, &pin));
    EXPECT_EQ(nullptr, pin);
}

// QueryId and FindPin must be inverses: stream 0 answers "1", and "1" leads back to stream 0.
TEST_F(FilterCoreTest, QueryIdGivesTheOneBasedPositionInTaskMemory) {
    kit::ComPtr<IBaseFilter> ref;
    CountingSourceFilter* filter = nullptr;
    ASSERT_EQ(S_OK, CountingSourceFilter::Create(2, nullptr, &ref, &filter));
    for (int i = 0; i < 2; ++i) {
        LPWSTR id = nullptr;
        ASSERT_EQ(S_OK, filter->Stream(i)->QueryId(&id));
        EXPECT_EQ(std::wstring(i == 0 ? L"1" : L"2"), id);
        // FindPin with the id text returns the same pin.
        kit::ComPtr<IPin> found;
        EXPECT_EQ(S_OK, ref->FindPin(id, found.Put()));
        EXPECT_EQ(static_cast<IPin*>(filter->Stream(i)), found.Get());
        // The caller owns the id text and frees it with the COM task allocator, here only after
        // the comparison and FindPin have read it.
        CoTaskMemFree(id);
    }
    EXPECT_EQ(E_POINTER, filter->Stream(0)->QueryId(nullptr));

    // A pin taken out of the registry has no number; the output stays untouched.
    graph_test::CountingStream* stream = filter->Stream(1);
    // RemoveStream unregisters the stream without destroying it, so it can still be queried below,
    // and the test deletes it itself.
    filter->RemoveStream(stream);
    LPWSTR untouched = reinterpret_cast<LPWSTR>(0x1);
    // On this failure QueryId differs from FindPin, which sets its output to null when it finds
    // nothing.
    EXPECT_EQ(VFW_E_NOT_FOUND, stream->QueryId(&untouched));
    EXPECT_EQ(reinterpret_cast<LPWSTR>(0x1), untouched);
    delete stream;
}

TEST_F(FilterCoreTest, StopSignalsAndPauseResetsTheStopEvent) {
    kit::ComPtr<IBaseFilter> ref;
    CountingSourceFilter* filter = nullptr;
    ASSERT_EQ(S_OK, CountingSourceFilter::Create(1, nullptr, &ref, &filter));
    HANDLE stop = filter->StopEventHandle();
    ASSERT_NE(nullptr, stop);
    // A timeout of 0 polls the event without blocking: WAIT_TIMEOUT means reset, WAIT_OBJECT_0
    // signalled.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(stop, 0)) << "created not signalled";

    // Unconnected streams have no workers: Stop only signals and stops.
    EXPECT_EQ(S_OK, ref->Stop());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stop, 0));
    EXPECT_EQ(S_OK, ref->Stop());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stop, 0)) << "two Stops leave it signalled";
    EXPECT_EQ(S_OK, ref->Pause());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(stop, 0)) << "Stop then Pause leaves it reset";
    EXPECT_FALSE(filter->Stream(0)->WorkerExists());

    // Back to stopped with the event signalled, so that finding it reset after Run shows that Run
    // went through Pause.
    ref->Stop();
    EXPECT_EQ(S_OK, ref->Run(0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(stop, 0)) << "Run from stopped pauses first";
    FILTER_STATE state;
    EXPECT_EQ(S_OK, ref->GetState(0, &state));
    EXPECT_EQ(State_Running, state);
    ref->Stop();
}

TEST_F(FilterCoreTest, JoinRefusesAGraphWithoutGraphConfig) {
    kit::ComPtr<IBaseFilter> ref;
    CountingSourceFilter* filter = nullptr;
    ASSERT_EQ(S_OK, CountingSourceFilter::Create(1, nullptr, &ref, &filter));
    FakeGraph graph(/*offerGraphConfig=*/false);

    // A refused join must leave nothing half done: no graph or name in the filter, and neither
    // graph config nor stop event in the stream.
    EXPECT_EQ(E_NOINTERFACE, ref->JoinFilterGraph(&graph, L"source"));
    FILTER_INFO info{};
    ASSERT_EQ(S_OK, ref->QueryFilterInfo(&info));
    EXPECT_EQ(nullptr, info.pGraph) << "the filter is not a member";
    EXPECT_EQ(std::wstring(L""), info.achName);
    EXPECT_EQ(nullptr, filter->Stream(0)->GraphConfig());
    EXPECT_EQ(nullptr, filter->Stream(0)->StopEvent());
}

TEST_F(FilterCoreTest, JoinHandsEveryPinTheGraphConfigAndLeavingTakesItBack) {
    kit::ComPtr<IBaseFilter> ref;
    CountingSourceFilter* filter = nullptr;
    ASSERT_EQ(S_OK, CountingSourceFilter::Create(2, nullptr, &ref, &filter));
    FakeGraph graph(/*offerGraphConfig=*/true);

    ASSERT_EQ(S_OK, ref->JoinFilterGraph(&graph, L"source"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(static_cast<IGraphConfig*>(&graph), filter->Stream(i)->GraphConfig());
        // The streams share the filter's single stop event, so one signal reaches all of them. The
        // filter has the event from its creation, but a stream gets it only on joining a graph.
        EXPECT_EQ(filter->StopEventHandle(), filter->Stream(i)->StopEvent());
    }
    FILTER_INFO info{};
    ASSERT_EQ(S_OK, ref->QueryFilterInfo(&info));
    EXPECT_EQ(static_cast<IFilterGraph*>(&graph), info.pGraph);
    EXPECT_EQ(std::wstring(L"source"), info.achName);
    // QueryFilterInfo returns the graph with a reference added, which the caller must give back.
    info.pGraph->Release();

    // Joining a null graph is how a filter is told that it has left.
    ASSERT_EQ(S_OK, ref->JoinFilterGraph(nullptr, nullptr));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(nullptr, filter->Stream(i)->GraphConfig());
        EXPECT_EQ(nullptr, filter->Stream(i)->StopEvent());
    }
}

TEST_F(FilterCoreTest, AnswersItsInterfacesAndHasNoSetupData) {
    kit::ComPtr<IBaseFilter> ref;
    ASSERT_EQ(S_OK, CountingSourceFilter::Create(1, nullptr, &ref, nullptr));
    kit::ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(S_OK, ref->QueryInterface(IID_IAMovieSetup, setup.PutVoid()));
    // S_FALSE is a success code: there was nothing to register, and a caller testing with
    // SUCCEEDED carries on.
    EXPECT_EQ(S_FALSE, setup->Register());
    EXPECT_EQ(S_FALSE, setup->Unregister());
    kit::ComPtr<IMediaFilter> media;
    EXPECT_EQ(S_OK, setup->QueryInterface(IID_IMediaFilter, media.PutVoid()));
    CLSID clsid{};
    EXPECT_EQ(S_OK, ref->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(graph_test::kTestSourceClsid, clsid));
}

TEST_F(FilterCoreTest, EnumPinsWalksThePinsByPosition) {
    kit::ComPtr<IBaseFilter> ref;
    CountingSourceFilter* filter = nullptr;
    ASSERT_EQ(S_OK, CountingSourceFilter::Create(3, nullptr, &ref, &filter));
    kit::ComPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, ref->EnumPins(pins.Put()));
    IPin* got[4] = {};
    ULONG fetched = 0;
    // Asking for four of three pins gives S_FALSE, but the three fetched are valid and each
    // carries a reference to release.
    EXPECT_EQ(S_FALSE, pins->Next(4, got, &fetched));
    ASSERT_EQ(3u, fetched);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(static_cast<IPin*>(filter->Stream(i)), got[i]);
        got[i]->Release();
    }
    // The enumerator has to go before the count is read; the one reference then left is the one
    // `ref` holds.
    pins.Reset();
    EXPECT_EQ(1, filter->RefCount()) << "enumerator and pins gave their references back";
}

TEST_F(FilterCoreTest, EnumPinsSkipResetAndClone) {
    kit::ComPtr<IBaseFilter> ref;
    CountingSourceFilter* filter = nullptr;
    ASSERT_EQ(S_OK, CountingSourceFilter::Create(3, nullptr, &ref, &filter));
    kit::ComPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, ref->EnumPins(pins.Put()));
    // Returns the next pin as a borrowed pointer, good for comparing while `ref` lives, or null at
    // the end. Next accepts a null fetched count because only one pin is asked for.
    auto next = [&](IEnumPins* e) -> IPin* {
        IPin* pin = nullptr;
        if (e->Next(1, &pin, nullptr) != S_OK) return nullptr;
        pin->Release();  // the filter is held by `ref`
        return pin;
    };

    EXPECT_EQ(S_OK, pins->Skip(1));
    kit::ComPtr<IEnumPins> clone;
    ASSERT_EQ(S_OK, pins->Clone(clone.Put()));
    EXPECT_EQ(static_cast<IPin*>(filter->Stream(1)), next(pins.Get()));
    EXPECT_EQ(static_cast<IPin*>(filter->Stream(1)), next(clone.Get())) << "the clone starts where we were";

    // Past the end: S_FALSE and the position stays at the end, however large
    // the count (it must not wrap around to the start).
    EXPECT_EQ(S_FALSE, pins->Skip(ULONG_MAX));
    // The position was 2 before the large skip; a plain 2 + ULONG_MAX would wrap to 1 and hand out
    // the second pin again.
    EXPECT_EQ(nullptr, next(pins.Get()));
    EXPECT_EQ(S_OK, pins->Skip(0));
    EXPECT_EQ(S_OK, pins->Reset());
    // Skipping exactly to the end still succeeds; only a step beyond it gives S_FALSE.
    EXPECT_EQ(S_OK, pins->Skip(3));
    EXPECT_EQ(S_FALSE, pins->Skip(1));
    EXPECT_EQ(S_OK, pins->Reset());
    EXPECT_EQ(static_cast<IPin*>(filter->Stream(0)), next(pins.Get()));
    // The clone keeps its own position: its one read left it at 2, and the skips and resets of
    // `pins` did not move it.
    EXPECT_EQ(static_cast<IPin*>(filter->Stream(2)), next(clone.Get()));
}

// The pin version follows the set of pins: a connection leaves an enumerator
// in step, a stream constructed or destroyed puts it out of step until Reset.
TEST_F(FilterCoreTest, EnumPinsGoesOutOfSyncOnlyWhenThePinSetChanges) {
    kit::ComPtr<IBaseFilter> ref;
    CountingSourceFilter* filter = nullptr;
    ASSERT_EQ(S_OK, CountingSourceFilter::Create(1, nullptr, &ref, &filter));
    kit::ComPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, ref->EnumPins(pins.Put()));

    FakeInputPin downstream;
    ASSERT_EQ(S_OK, filter->Stream(0)->Connect(&downstream, nullptr));
    IPin* got[2] = {};
    ULONG fetched = 0;
    ASSERT_EQ(S_OK, pins->Next(1, got, &fetched)) << "in step after a connect";
    got[0]->Release();
    ASSERT_EQ(S_OK, filter->Stream(0)->Disconnect());
    EXPECT_EQ(S_OK, pins->Reset()) << "in step after a disconnect";

    // Next, Skip and Clone must each refuse and hand out nothing. The closing Reset adopts the
    // current pin set and goes back to the first pin, so every call of this helper needs a fresh
    // change to the set before it.
    auto expectOutOfSync = [&](const char* after) {
        kit::ComPtr<IEnumPins> clone;
        EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, pins->Next(1, got, &fetched)) << after;
        EXPECT_EQ(0u, fetched) << after;
        EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, pins->Skip(1)) << after;
        EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, pins->Clone(clone.Put())) << after;
        EXPECT_FALSE(clone) << after;
        EXPECT_EQ(S_OK, pins->Reset()) << after;
    };

    HRESULT hr = S_OK;
    // Constructing a stream with the filter as its owner registers it there, after the existing
    // ones, so no separate call adds it; `hr` carries a failure out of the constructor.
    auto* added = new CountingStream(&hr, filter, L"Out2", 2, nullptr);
    ASSERT_EQ(S_OK, hr);
    expectOutOfSync("a stream was added");
    EXPECT_EQ(S_OK, pins->Next(2, got, &fetched)) << "Reset brings it back in step";
    ASSERT_EQ(2u, fetched);
    EXPECT_EQ(static_cast<IPin*>(added), got[1]);
    got[0]->Release();
    got[1]->Release();

    delete added;
    expectOutOfSync("a stream was removed");
    // Two are requested and one is left, hence S_FALSE with a fetched count of 1.
    EXPECT_EQ(S_FALSE, pins->Next(2, got, &fetched));
    ASSERT_EQ(1u, fetched);
    got[0]->Release();
}

// A Run that cannot pause the filter leaves the start time, and with it the
// stream time, as it was.
TEST_F(FilterCoreTest, RunThatFailsToPauseKeepsTheStartTime) {
    graph_test::CountingGraph g;
    ASSERT_EQ(S_OK, g.Build());
    // Scripts the stream's start to fail, so the pause inside Run fails and Run returns the same
    // E_ABORT.
    g.stream->script.startResult = E_ABORT;
    kit::ComPtr<IReferenceClock> clock;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                               clock.PutVoid()));
    ASSERT_EQ(S_OK, g.ref->SetSyncSource(clock.Get()));
    REFERENCE_TIME now = 0, streamTime = 0;
    ASSERT_EQ(S_OK, clock->GetTime(&now));

    // The start time lies 10 s ahead, as REFERENCE_TIME counts units of 100 ns.
    EXPECT_EQ(E_ABORT, g.ref->Run(now + 100000000));
    ASSERT_EQ(S_OK, g.filter->StreamTime(&streamTime));
    // Stream time is the clock's time less the start time. With the earlier start of 0 it is at
    // least `now`; had the failed Run stored its own start, it would be about -10 s.
    EXPECT_GE(streamTime, now) << "still measured from the start time of before";
    FILTER_STATE state;
    EXPECT_EQ(S_OK, g.ref->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
    g.ref->Stop();
    // Makes the filter let go of the clock before the test's objects are torn down.
    g.ref->SetSyncSource(nullptr);
}

}  // namespace
