/*
 * Runs a counting source filter in a real DirectShow graph, records what arrives downstream, and
 * supplies fakes for answers the runtime cannot give on demand. CountingGraph::Build makes the
 * graph, the source and the grabber chain in that order. Once it runs, FillSample writes a counter
 * into each sample, SampleCB reads it back on the streaming side, and the test thread polls the
 * recorder until enough have come. Lists shared between threads sit behind a mutex and are handed
 * out as copies. The polling helpers are bounded by tick count, and the watchdog ends the process
 * if a test hangs anyway.
 */
#include "graph_test_support.h"

#include <cstdio>
#include <cstring>

#include "module_state.h"

namespace graph_test {

const CLSID kTestSourceClsid = {0x5e3c1a52, 0x7d4b, 0x4f0e, {0x9a, 0x61, 0x2c, 0x1f, 0x3b, 0x8d, 0x44, 0x90}};

// ------------------------------------------------------------------ watchdog

Watchdog::Watchdog(DWORD milliseconds, const char* what)
    : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      thread_(nullptr),
      milliseconds_(milliseconds),
      what_(what) {
    // Started in the body, once the initializer list has set the fields, because the new thread
    // reads them at once.
    thread_ = CreateThread(nullptr, 0, &Watchdog::Watch, this, 0, nullptr);
}

Watchdog::~Watchdog() {
    // Wakes Watch before its timeout, so the join below is short. The event may be closed only
    // after that join, since the thread waits on it.
    SetEvent(done_);
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    CloseHandle(done_);
}

DWORD WINAPI Watchdog::Watch(void* self) {
    auto* dog = static_cast<Watchdog*>(self);
    // Only a timeout is a hang; a signalled event lets the thread end quietly. what_ is a bare
    // pointer, so its string must outlive the watchdog.
    if (WaitForSingleObject(dog->done_, dog->milliseconds_) == WAIT_TIMEOUT) {
        std::fprintf(stderr, "FAILED: %s did not finish within %lu ms (hang)\n", dog->what_,
                     static_cast<unsigned long>(dog->milliseconds_));
        // TerminateProcess does not flush the C runtime's buffers, so the message has to be pushed
        // out first.
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    return 0;
}

void ComTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Armed before COM starts, so that a hang in CoInitializeEx is caught too.
    watchdog_ = new Watchdog(watchdogMilliseconds_, info ? info->name() : "test");
    // S_FALSE, meaning COM was already initialized on this thread, passes as well and is likewise
    // balanced by CoUninitialize.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    liveObjectsAtStart = kit::ModuleState::liveObjects;
}

void ComTest::TearDown() {
    // COM shuts down while the watchdog is still armed, so a hang in here is reported under the
    // test's name.
    CoUninitialize();
    delete watchdog_;
    watchdog_ = nullptr;
}

bool WaitUntil(const std::function<bool()>& predicate, DWORD milliseconds) {
    const DWORD begin = GetTickCount();
    while (!predicate()) {
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms. The last look at the predicate counts a condition that came true during the
        // final sleep.
        if (GetTickCount() - begin > milliseconds) return predicate();
        Sleep(1);
    }
    return true;
}

// ---------------------------------------------------------- runtime pieces

kit::ComPtr<IGraphBuilder> CreateGraph() {
    kit::ComPtr<IGraphBuilder> graph;
    // The result code is dropped; callers test the returned pointer instead.
    kit::CreateInstance(CLSID_FilterGraph, IID_IGraphBuilder, graph);
    return graph;
}

HRESULT STDMETHODCALLTYPE SampleRecorder::SampleCB(double, IMediaSample* sample) {
    SeenSample seen;
    BYTE* data = nullptr;
    seen.length = sample->GetActualDataLength();
    // The counter stays 0 when there is no data pointer or fewer than four bytes.
    if (SUCCEEDED(sample->GetPointer(&data)) && data && seen.length >= 4) std::memcpy(&seen.counter, data, 4);
    // Success includes VFW_S_NO_STOP_TIME, so hasTime vouches for the start time only.
    seen.hasTime = SUCCEEDED(sample->GetTime(&seen.start, &seen.stop));
    // The answer "no" is S_FALSE, itself a success code, hence the comparison with S_OK.
    seen.discontinuity = sample->IsDiscontinuity() == S_OK;
    // Locked only for the append; the sample is read before, so a polling test thread holds up
    // delivery as little as possible.
    std::lock_guard<std::mutex> hold(mutex_);
    samples_.push_back(seen);
    return S_OK;
}

size_t SampleRecorder::Count() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return samples_.size();
}

std::vector<SeenSample> SampleRecorder::Samples() const {
    // The copy is complete before the lock goes, so a caller can walk it while more samples
    // arrive.
    std::lock_guard<std::mutex> hold(mutex_);
    return samples_;
}

bool SampleRecorder::WaitForCount(size_t count, DWORD milliseconds) const {
    // Count takes and releases the mutex on each poll, which lets SampleCB in between. True means
    // at least `count` samples; more may have come.
    return WaitUntil([&] { return Count() >= count; }, milliseconds);
}

// Returns at the first failure and leaves the filters added so far in both the graph and `chain`.
HRESULT BuildGrabberChain(IGraphBuilder* graph, IPin* sourcePin, GrabberChain* chain) {
    chain->grabber = CreateRuntimeFilter(kSampleGrabber);
    chain->renderer = CreateRuntimeFilter(kNullRenderer);
    if (!chain->grabber || !chain->renderer) return E_FAIL;
    HRESULT hr = graph->AddFilter(chain->grabber.Get(), L"Grabber");
    if (FAILED(hr)) return hr;
    hr = graph->AddFilter(chain->renderer.Get(), L"Renderer");
    if (FAILED(hr)) return hr;

    kit::ComPtr<ISampleGrabber> grabber;
    hr = chain->grabber->QueryInterface(IID_ISampleGrabber, grabber.PutVoid());
    if (FAILED(hr)) return hr;
    // Mode 0 selects SampleCB over BufferCB. The grabber now points into `chain`, which must
    // therefore stay where it is until streaming has ended or the callback is cleared.
    grabber->SetCallback(&chain->recorder, 0);

    kit::ComPtr<IPin> grabberIn = FirstPin(chain->grabber.Get(), PINDIR_INPUT);
    kit::ComPtr<IPin> grabberOut = FirstPin(chain->grabber.Get(), PINDIR_OUTPUT);
    kit::ComPtr<IPin> rendererIn = FirstPin(chain->renderer.Get(), PINDIR_INPUT);
    if (!grabberIn || !grabberOut || !rendererIn) return E_FAIL;
    // Upstream link first: the grabber's output passes on the type agreed at its input.
    // ConnectDirect puts no other filters in between, and the null type leaves the choice to the
    // pins.
    hr = graph->ConnectDirect(sourcePin, grabberIn.Get(), nullptr);
    if (FAILED(hr)) return hr;
    return graph->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr);
}

// Events with other codes are consumed and lost on the way, so a test that waits for two codes
// must ask for them in order of arrival.
bool WaitForEvent(IGraphBuilder* graph, long code, DWORD milliseconds, LONG_PTR* param1) {
    kit::ComPtr<IMediaEvent> events;
    if (FAILED(graph->QueryInterface(IID_IMediaEvent, events.PutVoid()))) return false;
    const DWORD begin = GetTickCount();
    for (;;) {
        const DWORD elapsed = GetTickCount() - begin;
        if (elapsed > milliseconds) return false;
        long got = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // The runtime may answer E_ABORT at once when its queue has just been
        // emptied; that only means "nothing yet", so poll in short slices.
        const DWORD slice = milliseconds - elapsed < 20 ? milliseconds - elapsed : 20;
        // The slice is 20 ms or whatever is left: with a bound of 5000 and 4990 elapsed it is 10.
        const HRESULT hr = events->GetEvent(&got, &p1, &p2, static_cast<long>(slice));
        if (hr == E_ABORT) {
            // Keeps the loop from spinning when E_ABORT comes back without any wait.
            Sleep(1);
            continue;
        }
        if (FAILED(hr)) return false;
        // Frees strings or interfaces the event carries. p1 is handed out afterwards, so it is
        // useful only for codes whose first parameter is a plain value.
        events->FreeEventParams(got, p1, p2);
        if (got == code) {
            if (param1) *param1 = p1;
            return true;
        }
    }
}

// --------------------------------------------------------- counting source

CountingStream::CountingStream(HRESULT* result, SourceFilterCore* filter, const wchar_t* name, int id,
                               std::vector<int>* deletionLog)
    : SourceStreamCore(result, filter, name),
      id_(id),
      deletionLog_(deletionLog) {}

CountingStream::~CountingStream() {
    // The log ends up holding the ids in order of destruction; it must outlive the streams.
    if (deletionLog_) deletionLog_->push_back(id_);
}

HRESULT CountingStream::ProposeMediaType(kit::MediaType* mt) {
    if (!mt) return E_POINTER;
    WAVEFORMATEX format{};
    // The derived fields have to agree: block align is 1 channel * 16 bits / 8 = 2, and bytes per
    // second are 8000 * 2 = 16000.
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 8000;
    format.nAvgBytesPerSec = 16000;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    return kit::CreateAudioMediaType(&format, mt, true);
}

HRESULT CountingStream::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    request->cbBuffer = 64;
    request->cBuffers = 4;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may succeed and still settle on other values, so the size it really chose is
    // checked. The buffer count is not.
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CountingStream::FillSample(IMediaSample* sample) {
    // Counts every call, including those the script cuts short, whereas counter_ moves only when
    // data is written. If the script answers S_FALSE at index 2, a later fill with index 3 carries
    // counter 2.
    const int index = fills_++;
    {
        // Noted before the script is asked, so a refused fill has its entry too.
        std::lock_guard<std::mutex> hold(mutex_);
        discontinuityAtFill_.push_back(sample->IsDiscontinuity() == S_OK);
    }
    if (script.fillResult) {
        const HRESULT scripted = script.fillResult(index);
        // Anything but S_OK, S_FALSE included, leaves before the sample is touched.
        if (scripted != S_OK) return scripted;
    }
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    std::memset(data, 0, 16);
    // Nothing resets the counter between runs, so numbers keep rising after a stop and a new
    // pause.
    const DWORD counter = counter_++;
    std::memcpy(data, &counter, sizeof(counter));
    sample->SetActualDataLength(16);
    // Times are in 100 ns units: counter 3 gives 30000 to 40000, which is 1 ms, just what 16 bytes
    // last at 16000 bytes per second. The cast comes before the multiplication because a 32-bit
    // product would wrap from counter 429497 on.
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(counter) * 10000;
    REFERENCE_TIME stop = start + 10000;
    return sample->SetTime(&start, &stop);
}

std::vector<bool> CountingStream::DiscontinuityAtFill() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return discontinuityAtFill_;
}

CountingSourceFilter::CountingSourceFilter(HRESULT* result)
    : SourceFilterCore(nullptr, kTestSourceClsid, result) {}

HRESULT CountingSourceFilter::Create(int streams, std::vector<int>* deletionLog,
                                     kit::ComPtr<IBaseFilter>* out, CountingSourceFilter** filter) {
    HRESULT hr = S_OK;
    auto* created = new CountingSourceFilter(&hr);
    for (int i = 0; i < streams; ++i) {
        wchar_t name[16];
        swprintf(name, 16, L"Out%d", i + 1);
        // The pointer is not kept: the stream is given its filter and is found again through
        // Stream(i). Index 0 is named "Out1" and logs id 1.
        new CountingStream(&hr, created, name, i + 1, deletionLog);
    }
    *out = kit::ComPtr<IBaseFilter>(created);
    // A borrowed pointer, good only while a reference such as the one in `out` lives. Both are set
    // even when hr is a failure, so the caller's ComPtr still releases the filter.
    if (filter) *filter = created;
    return hr;
}

HRESULT CountingGraph::Build() {
    graph = CreateGraph();
    if (!graph) return E_FAIL;
    HRESULT hr = graph->QueryInterface(IID_IMediaControl, control.PutVoid());
    if (FAILED(hr)) return hr;
    hr = CountingSourceFilter::Create(1, nullptr, &ref, &filter);
    if (FAILED(hr)) return hr;
    stream = filter->Stream(0);
    // The source has to be in the graph before the chain is built, since ConnectDirect works on
    // pins of filters the graph holds.
    hr = graph->AddFilter(ref.Get(), L"Counting source");
    if (FAILED(hr)) return hr;
    return BuildGrabberChain(graph.Get(), stream, &chain);
}

bool CountingGraph::RunUntil(size_t count, DWORD milliseconds) {
    if (FAILED(control->Run())) return false;
    // The recorder is never cleared, so `count` is a total over all runs: after 23 samples,
    // waiting for 20 more means passing 43.
    return chain.recorder.WaitForCount(count, milliseconds);
}

CountingGraph::~CountingGraph() {
    // Members go in reverse order, so the recorder inside `chain` dies while the graph may still
    // hold the grabber. Stopping and then clearing the callback keeps the grabber from calling a
    // dead recorder. The null checks cover a Build that failed early.
    if (control) control->Stop();
    kit::ComPtr<ISampleGrabber> grabber;
    if (chain.grabber && SUCCEEDED(chain.grabber->QueryInterface(IID_ISampleGrabber, grabber.PutVoid()))) {
        grabber->SetCallback(nullptr, 0);
    }
}

// -------------------------------------------------------------------- fakes

HRESULT STDMETHODCALLTYPE FakeGraph::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFilterGraph)) {
        *out = static_cast<IFilterGraph*>(this);
    } else if (IsEqualIID(iid, IID_IMediaEventSink)) {
        *out = static_cast<IMediaEventSink*>(this);
    } else if (offerGraphConfig_ && IsEqualIID(iid, IID_IGraphConfig)) {
        *out = static_cast<IGraphConfig*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT WINAPI FakeGraph::Reconnect(IPin*, IPin*, const AM_MEDIA_TYPE*, IBaseFilter*, HANDLE, DWORD) {
    // The arguments are ignored: a test sets reconnectResult beforehand and reads the number of
    // calls afterwards.
    ++reconnects_;
    return reconnectResult;
}

HRESULT STDMETHODCALLTYPE FakeGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back({code, param1, param2});
    return S_OK;
}

std::vector<FakeGraph::Event> FakeGraph::Events() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
}

namespace {

// An allocator that refuses every set of properties.
class FailingAllocator final : public IMemAllocator {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMemAllocator)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        // `left` is a local copy because refs_ is gone once the object has deleted itself.
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES*, ALLOCATOR_PROPERTIES*) override {
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE Commit() override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE Decommit() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample*) override { return E_FAIL; }

private:
    // Private, so that outside code can end the object only through Release.
    ~FailingAllocator() = default;
    // Starts at 0, unlike the fakes that start at 1 and never delete themselves: the first
    // holder's AddRef makes it 1, and the last Release deletes.
    std::atomic<ULONG> refs_{0};
};

}  // namespace

FakeInputPin::FakeInputPin(bool failingAllocator) {
    if (failingAllocator) {
        offered_ = kit::ComPtr<IMemAllocator>(new FailingAllocator);
    } else {
        kit::CreateInstance(CLSID_MemoryAllocator, IID_IMemAllocator, offered_);
    }
}

FakeInputPin::~FakeInputPin() = default;

HRESULT STDMETHODCALLTYPE FakeInputPin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) {
        *out = static_cast<IPin*>(this);
    } else if (IsEqualIID(iid, IID_IMemInputPin)) {
        *out = static_cast<IMemInputPin*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE*) {
    // One connection at a time; the media type is not looked at, so any type is accepted.
    if (connector_) return VFW_E_ALREADY_CONNECTED;
    connector_ = kit::ComPtr<IPin>(connector);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeInputPin::Disconnect() {
    if (!connector_) return S_FALSE;
    connector_.Reset();
    // The offered allocator stays, so a new connection is handed the same one.
    notified_.Reset();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeInputPin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = connector_.Get();
    // The out pointer is already null here, as COM expects on failure; otherwise the caller gets a
    // reference of its own.
    if (!*pin) return VFW_E_NOT_CONNECTED;
    (*pin)->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeInputPin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    // The fake belongs to no filter, so the caller has no filter reference to release.
    info->pFilter = nullptr;
    info->dir = PINDIR_INPUT;
    wcscpy(info->achName, L"Input");
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeInputPin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = PINDIR_INPUT;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    *allocator = offered_.Get();
    if (!*allocator) return VFW_E_NO_ALLOCATOR;
    (*allocator)->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
    // Replaces any earlier choice; NotifiedAllocator lets a test see which allocator the source
    // settled on.
    notified_ = kit::ComPtr<IMemAllocator>(allocator);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    std::memset(props, 0, sizeof(*props));  // alignment 0: the kit must raise it to 1
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeInputPin::Receive(IMediaSample*) {
    // The index starts at 0 and also counts calls that receiveResult answers with a failure.
    const int index = received_++;
    return receiveResult ? receiveResult(index) : S_OK;
}

}  // namespace graph_test
