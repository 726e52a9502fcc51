#pragma once
// Scaffolding for tests that run filters in the real DirectShow runtime under
// Wine: COM apartment and a watchdog per test, the runtime's graph pieces
// (filter graph manager, Sample Grabber, Null Renderer), a recorder of the
// samples the grabber sees, bounded event waits, a counting source built on
// the framework, and the few fakes the runtime cannot stand in for (a graph
// without IGraphConfig, an IGraphConfig whose Reconnect succeeds, a
// downstream pin with scripted answers and allocator).
//
// Threads: tests run on the main thread in the multithreaded apartment; the
// recorder and the fakes are called on the source's worker thread as well,
// so their state is guarded.
#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "com_ptr.h"
#include "graph_helpers.h"
#include "source_filter_core.h"
#include "source_stream_core.h"

namespace graph_test {

// The runtime's filters, creating them, and pin lookup.
using kit::CreateRuntimeFilter;
using kit::FirstPin;
using kit::kNullRenderer;
using kit::kSampleGrabber;
// A class identifier for test filters.
extern const CLSID kTestSourceClsid;

// Ends the process with a message when a test runs longer than its bound, so
// that a hang is a failure that says where it hung.
class Watchdog {
public:
    explicit Watchdog(DWORD milliseconds, const char* what);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    static DWORD WINAPI Watch(void* self);
    HANDLE done_;
    HANDLE thread_;
    DWORD milliseconds_;
    const char* what_;
};

// COM in the multithreaded apartment, a watchdog (20 s unless a suite asks
// for more), and the module's live object count at the start (for the leak
// check).
class ComTest : public ::testing::Test {
protected:
    explicit ComTest(DWORD watchdogMilliseconds = 20000)
        : watchdogMilliseconds_(watchdogMilliseconds) {}
    void SetUp() override;
    void TearDown() override;
    LONG liveObjectsAtStart = 0;

private:
    const DWORD watchdogMilliseconds_;
    Watchdog* watchdog_ = nullptr;
};

// Waits up to `milliseconds` for `predicate`; polls every millisecond.
bool WaitUntil(const std::function<bool()>& predicate, DWORD milliseconds);

kit::ComPtr<IGraphBuilder> CreateGraph();

// What the Sample Grabber saw of one sample.
struct SeenSample {
    DWORD counter = 0;  // the first four bytes
    long length = 0;
    REFERENCE_TIME start = 0, stop = 0;
    bool hasTime = false;
    bool discontinuity = false;
};

using kit::GrabberCallback;

// Records every sample the grabber sees.
class SampleRecorder : public GrabberCallback {
public:
    HRESULT STDMETHODCALLTYPE SampleCB(double time, IMediaSample* sample) override;

    size_t Count() const;
    std::vector<SeenSample> Samples() const;
    bool WaitForCount(size_t count, DWORD milliseconds) const;

private:
    mutable std::mutex mutex_;
    std::vector<SeenSample> samples_;
};

// source pin → Sample Grabber → Null Renderer, all in `graph`.
struct GrabberChain {
    kit::ComPtr<IBaseFilter> grabber;
    kit::ComPtr<IBaseFilter> renderer;
    SampleRecorder recorder;
};
// Adds both runtime filters, connects them after `sourcePin` and installs the
// recorder. The source filter must already be in the graph.
HRESULT BuildGrabberChain(IGraphBuilder* graph, IPin* sourcePin, GrabberChain* chain);

// Takes events from the graph until `code` arrives (true, its first
// parameter in *param1) or the time is up (false).
bool WaitForEvent(IGraphBuilder* graph, long code, DWORD milliseconds, LONG_PTR* param1 = nullptr);

// ---------------------------------------------------------------------------
// A counting source on the framework.

// Behaviour of a CountingStream, changeable between activations.
struct StreamScript {
    HRESULT startResult = S_OK;  // OnWorkerStart
    std::function<HRESULT(int fillIndex)> fillResult;  // null: S_OK always
};

// Offers 8000 Hz mono 16-bit PCM, asks for four 64-byte buffers, and fills
// each sample with a running counter in its first four bytes, 16 bytes long,
// stamped 1 ms apart. Records whether each sample arrived marked as a
// discontinuity before the fill touched it.
class CountingStream : public SourceStreamCore {
public:
    CountingStream(HRESULT* result, SourceFilterCore* filter, const wchar_t* name, int id,
                   std::vector<int>* deletionLog);
    ~CountingStream() override;

    HRESULT ProposeMediaType(kit::MediaType* mt) override;
    HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT FillSample(IMediaSample* sample) override;
    HRESULT OnWorkerStart() override { return script.startResult; }

    HRESULT Send(WorkerCommand command) { return CallWorker(static_cast<DWORD>(command)); }
    int Fills() const { return fills_; }
    std::vector<bool> DiscontinuityAtFill() const;

    StreamScript script;

private:
    const int id_;
    std::vector<int>* const deletionLog_;
    std::atomic<int> fills_{0};
    DWORD counter_ = 0;
    mutable std::mutex mutex_;
    std::vector<bool> discontinuityAtFill_;
};

// A SourceFilterCore with `streams` counting streams named "Out1", "Out2", ….
class CountingSourceFilter : public SourceFilterCore {
public:
    // Returns the filter with one reference held by `out`.
    static HRESULT Create(int streams, std::vector<int>* deletionLog, kit::ComPtr<IBaseFilter>* out,
                          CountingSourceFilter** filter);
    CountingStream* Stream(int i) { return static_cast<CountingStream*>(GetStream(i)); }

    CountingSourceFilter(HRESULT* result);
    using SourceFilterCore::streamCount;
    using SourceFilterCore::streams;
};

// A CountingSourceFilter with one stream in the runtime's filter graph
// manager, connected to Sample Grabber → Null Renderer. Stops the graph and
// detaches the recorder when it goes.
struct CountingGraph {
    kit::ComPtr<IGraphBuilder> graph;
    kit::ComPtr<IMediaControl> control;
    kit::ComPtr<IBaseFilter> ref;
    CountingSourceFilter* filter = nullptr;
    CountingStream* stream = nullptr;
    GrabberChain chain;

    HRESULT Build();
    // Run and wait (bounded) until `count` samples have been seen.
    bool RunUntil(size_t count, DWORD milliseconds = 5000);
    ~CountingGraph();
};

// ---------------------------------------------------------------------------
// Fakes for what the runtime cannot show.

// A filter graph stand-in: IFilterGraph, IMediaEventSink (recording) and,
// when offered, an IGraphConfig whose Reconnect answers `reconnectResult`.
class FakeGraph : public IFilterGraph, public IGraphConfig, public IMediaEventSink {
public:
    explicit FakeGraph(bool offerGraphConfig)
        : offerGraphConfig_(offerGraphConfig) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }

    // IFilterGraph: unused by the filter.
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return E_NOTIMPL; }

    // IGraphConfig
    HRESULT WINAPI Reconnect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt, IBaseFilter* using_, HANDLE abort,
                             DWORD flags) override;
    HRESULT WINAPI Reconfigure(IGraphConfigCallback*, PVOID, DWORD, HANDLE) override { return E_NOTIMPL; }
    HRESULT WINAPI AddFilterToCache(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT WINAPI EnumCacheFilter(IEnumFilters**) override { return E_NOTIMPL; }
    HRESULT WINAPI RemoveFilterFromCache(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT WINAPI GetStartTime(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT WINAPI PushThroughData(IPin*, IPinConnection*, HANDLE) override { return E_NOTIMPL; }
    HRESULT WINAPI SetFilterFlags(IBaseFilter*, DWORD) override { return E_NOTIMPL; }
    HRESULT WINAPI GetFilterFlags(IBaseFilter*, DWORD*) override { return E_NOTIMPL; }
    HRESULT WINAPI RemoveFilterEx(IBaseFilter*, DWORD) override { return E_NOTIMPL; }

    // IMediaEventSink
    HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

    struct Event {
        LONG code;
        LONG_PTR param1, param2;
    };
    std::vector<Event> Events() const;
    int Reconnects() const { return reconnects_; }
    HRESULT reconnectResult = S_OK;

private:
    const bool offerGraphConfig_;
    std::atomic<ULONG> refs_{1};
    std::atomic<int> reconnects_{0};
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// A downstream input pin (IPin with IMemInputPin, no filter) with scripted
// answers: Receive returns receiveResult(index); GetAllocator hands out a
// runtime memory allocator, or one whose SetProperties fails.
class FakeInputPin : public IPin, public IMemInputPin {
public:
    explicit FakeInputPin(bool failingAllocator = false);
    ~FakeInputPin();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }

    // IPin
    HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndOfStream() override {
        ++endOfStreams_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IMemInputPin
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample**, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_FALSE; }

    std::function<HRESULT(int index)> receiveResult;  // null: S_OK
    int Received() const { return received_; }
    int EndOfStreams() const { return endOfStreams_; }
    IMemAllocator* NotifiedAllocator() const { return notified_.Get(); }
    IMemAllocator* OfferedAllocator() const { return offered_.Get(); }

private:
    std::atomic<ULONG> refs_{1};
    std::atomic<int> received_{0};
    std::atomic<int> endOfStreams_{0};
    kit::ComPtr<IPin> connector_;
    kit::ComPtr<IMemAllocator> offered_;
    kit::ComPtr<IMemAllocator> notified_;
};

}  // namespace graph_test
