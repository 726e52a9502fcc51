#include "pcm_graph.h"

#include <algorithm>
#include <cstring>

#include "module_state.h"

namespace pcm_test {

using graph_test::CreateRuntimeFilter;
using graph_test::FirstPin;

// An empty payload counts as silence too, because all_of is true for an empty range.
bool Delivered::IsSilence() const {
    return std::all_of(samples.begin(), samples.end(), [](std::int16_t v) { return v == 0; });
}

HRESULT STDMETHODCALLTYPE PayloadRecorder::SampleCB(double, IMediaSample* sample) {
    Delivered seen;
    BYTE* data = nullptr;
    // Keeps the length as reported, even if odd: 7 bytes give bytes = 7 but three 16-bit values,
    // and the last byte is not copied.
    seen.bytes = sample->GetActualDataLength();
    if (SUCCEEDED(sample->GetPointer(&data)) && data && seen.bytes > 0) {
        seen.samples.resize(static_cast<size_t>(seen.bytes) / 2);
        std::memcpy(seen.samples.data(), data, seen.samples.size() * 2);
    }
    seen.hasTime = SUCCEEDED(sample->GetTime(&seen.start, &seen.stop));
    // The flag getters answer S_FALSE for "no", which is also a success code, so SUCCEEDED would
    // read as true every time.
    seen.discontinuity = sample->IsDiscontinuity() == S_OK;
    seen.syncPoint = sample->IsSyncPoint() == S_OK;
    seen.preroll = sample->IsPreroll() == S_OK;
    // Worked out before the lock, so that readers wait only for the bookkeeping, and before the
    // move below empties seen.
    const bool audio = !seen.IsSilence();
    std::lock_guard<std::mutex> hold(mutex_);
    ++count_;
    // Counts 16-bit values, not media samples: a payload of 160 values with a single non-zero one
    // adds 160. The silence run below counts media samples instead.
    if (audio) audio_ += seen.samples.size();
    silenceSinceAudio_ = audio ? 0 : silenceSinceAudio_ + 1;
    // Once keep_ samples are stored, later ones still change the totals, so Count() can exceed
    // Samples().size().
    if (samples_.size() < keep_) samples_.push_back(std::move(seen));
    return S_OK;
}

size_t PayloadRecorder::Count() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return count_;
}

// Returns a copy made under the lock, so the caller can walk it while delivery goes on.
std::vector<Delivered> PayloadRecorder::Samples() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return samples_;
}

size_t PayloadRecorder::AudioSamples() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return audio_;
}

size_t PayloadRecorder::SilenceSinceAudio() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return silenceSinceAudio_;
}

// Takes the lock anew in each check through Count(), so SampleCB can get in between checks.
bool PayloadRecorder::WaitForCount(size_t count, DWORD milliseconds) const {
    return graph_test::WaitUntil([&] { return Count() >= count; }, milliseconds);
}

void PayloadRecorder::Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    samples_.clear();
    count_ = 0;
    audio_ = 0;
    silenceSinceAudio_ = 0;
}

HRESULT PcmGraph::Create() {
    HRESULT hr = S_OK;
    kit::INonDelegatingUnknown* inner = PcmSourceFilter::CreateInstance(nullptr, &hr);
    // A null object must never be reported as success, even if hr was left at S_OK.
    if (!inner) return FAILED(hr) ? hr : E_FAIL;
    if (FAILED(hr)) {
        // No reference has been handed out yet, so the object is deleted directly rather than
        // released.
        delete static_cast<PcmSourceFilter*>(inner);
        return hr;
    }
    hr = inner->NonDelegatingQueryInterface(IID_IBaseFilter, filterRef.PutVoid());
    if (FAILED(hr)) return hr;
    // filter and stream are plain pointers that own nothing; they are valid only as long as a
    // reference such as filterRef keeps the filter alive.
    filter = static_cast<PcmSourceFilter*>(inner);
    stream = static_cast<PcmSourceStream*>(filter->GetStream(0));
    if (!stream) return E_FAIL;
    return filterRef->QueryInterface(IID_IPcmStreamPush, push.PutVoid());
}

HRESULT PcmGraph::Assemble() {
    HRESULT hr = Create();
    if (FAILED(hr)) return hr;
    graph = graph_test::CreateGraph();
    if (!graph) return E_FAIL;
    hr = graph->QueryInterface(IID_IMediaControl, control.PutVoid());
    if (FAILED(hr)) return hr;
    hr = graph->AddFilter(filterRef.Get(), L"PCM source");
    if (FAILED(hr)) return hr;
    grabber = CreateRuntimeFilter(graph_test::kSampleGrabber);
    renderer = CreateRuntimeFilter(rendererClass);
    if (!grabber || !renderer) return E_FAIL;
    if (FAILED(hr = graph->AddFilter(grabber.Get(), L"Grabber"))) return hr;
    if (FAILED(hr = graph->AddFilter(renderer.Get(), L"Renderer"))) return hr;

    kit::ComPtr<ISampleGrabber> sampleGrabber;
    if (FAILED(hr = grabber->QueryInterface(IID_ISampleGrabber, sampleGrabber.PutVoid()))) return hr;
    // Mode 0 selects SampleCB, which gets the media sample itself with its times and flags. The
    // grabber now points into this PcmGraph, so the destructor has to clear the callback.
    if (FAILED(hr = sampleGrabber->SetCallback(&recorder, 0))) return hr;

    out = FirstPin(filterRef.Get(), PINDIR_OUTPUT);
    grabberIn = FirstPin(grabber.Get(), PINDIR_INPUT);
    grabberOut = FirstPin(grabber.Get(), PINDIR_OUTPUT);
    rendererIn = FirstPin(renderer.Get(), PINDIR_INPUT);
    if (!out || !grabberIn || !grabberOut || !rendererIn) return E_FAIL;
    return S_OK;
}

HRESULT PcmGraph::Build(bool clock) {
    HRESULT hr = Assemble();
    if (FAILED(hr)) return hr;
    if (FAILED(hr = Connect())) return hr;
    if (FAILED(hr = graph->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr))) return hr;

    // A graph without a sync source keeps no schedule, so the renderer does not wait for
    // presentation times. This has to be set before the graph runs.
    if (!clock) {
        kit::ComPtr<IMediaFilter> graphFilter;
        if (FAILED(hr = graph->QueryInterface(IID_IMediaFilter, graphFilter.PutVoid()))) return hr;
        if (FAILED(hr = graphFilter->SetSyncSource(nullptr))) return hr;
    }
    return S_OK;
}

HRESULT PcmGraph::Connect() { return graph->ConnectDirect(out.Get(), grabberIn.Get(), nullptr); }

// The graph manager breaks one end of a connection per call, so both pins need their own call
// before Connect can succeed again.
HRESULT PcmGraph::Disconnect() {
    HRESULT hr = graph->Disconnect(out.Get());
    if (FAILED(hr)) return hr;
    return graph->Disconnect(grabberIn.Get());
}

// count goes in as the bytes offered and comes back as the bytes taken. Anything but S_OK fails
// the test here, so tests of refused calls use push->PushPcm directly.
ULONG PcmGraph::Push(const std::int16_t* data, ULONG bytes, LONG index) {
    ULONG count = bytes;
    const HRESULT hr = push->PushPcm(index, data, &count);
    EXPECT_EQ(S_OK, hr);
    return count;
}

void PcmGraph::ReleaseAll() {
    stream = nullptr;
    filter = nullptr;
    out.Reset();
    grabberIn.Reset();
    grabberOut.Reset();
    rendererIn.Reset();
    push.Reset();
    filterRef.Reset();
    control.Reset();
    renderer.Reset();
    grabber.Reset();
    graph.Reset();
}

PcmGraph::~PcmGraph() {
    // Streaming has to end before the recorder is detached and destroyed. control is still null
    // when only Create ran.
    if (control) control->Stop();
    if (grabber) {
        kit::ComPtr<ISampleGrabber> sampleGrabber;
        if (SUCCEEDED(grabber->QueryInterface(IID_ISampleGrabber, sampleGrabber.PutVoid())))
            sampleGrabber->SetCallback(nullptr, 0);
    }
    // Pins and the push interface first: they hold references to the filter.
    out.Reset();
    grabberIn.Reset();
    grabberOut.Reset();
    rendererIn.Reset();
    push.Reset();
    control.Reset();
    graph.Reset();  // the graph releases its filters
    grabber.Reset();
    renderer.Reset();
    filterRef.Reset();
}

// Drops whole silent samples only; zeros inside a sample that also holds audio stay in the result.
std::vector<std::int16_t> AudioOf(const std::vector<Delivered>& samples) {
    std::vector<std::int16_t> audio;
    for (const auto& s : samples)
        if (!s.IsSilence()) audio.insert(audio.end(), s.samples.begin(), s.samples.end());
    return audio;
}

// Counting(3, 32767) gives 32767, 1, 2, since NextCount skips zero and the negative values.
std::vector<std::int16_t> Counting(size_t count, std::int16_t first) {
    std::vector<std::int16_t> values(count);
    std::int16_t v = first;
    for (auto& x : values) {
        x = v;
        v = NextCount(v);
    }
    return values;
}

void PcmTest::TearDown() {
    // The graph goes first, or its filter would still be counted as alive in the check below.
    pcm.reset();
    EXPECT_EQ(liveObjectsAtStart, kit::ModuleState::liveObjects) << "kit objects left alive";
    graph_test::ComTest::TearDown();
}

}  // namespace pcm_test
