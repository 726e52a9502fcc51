#pragma once
// Scaffolding for the PCM filter's tests: the filter from its creation
// function, in the runtime's filter graph manager, its pin connected to the
// runtime's Sample Grabber and Null Renderer, and a recorder that keeps each
// delivered sample's payload, times and marks.
//
// Threads: the test's thread builds and drives the graph; the recorder is
// called on the filter's worker thread, so its state is guarded.
#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "com_ptr.h"
#include "graph_test_support.h"
#include "pcm_source_filter.h"
#include "pcm_source_stream.h"

namespace pcm_test {

// One delivered sample as the grabber saw it.
struct Delivered {
    std::vector<std::int16_t> samples;  // the payload
    long bytes = 0;
    REFERENCE_TIME start = 0, stop = 0;
    bool hasTime = false;
    bool discontinuity = false, syncPoint = false, preroll = false;

    bool IsSilence() const;
};

// ISampleGrabberCB (SampleCB mode) that records payloads. Keeps the first
// `keep` samples and counts the rest, so that a free-running graph cannot
// exhaust memory.
class PayloadRecorder : public graph_test::GrabberCallback {
public:
    explicit PayloadRecorder(size_t keep = 20000)
        : keep_(keep) {}
    HRESULT STDMETHODCALLTYPE SampleCB(double time, IMediaSample* sample) override;

    size_t Count() const;
    std::vector<Delivered> Samples() const;
    // Non-silent samples seen so far, over all recorded samples.
    size_t AudioSamples() const;
    // Silent samples delivered one after another since the last audio.
    size_t SilenceSinceAudio() const;
    bool WaitForCount(size_t count, DWORD milliseconds) const;
    void Clear();

private:
    const size_t keep_;
    mutable std::mutex mutex_;
    std::vector<Delivered> samples_;
    size_t count_ = 0;
    size_t audio_ = 0;
    size_t silenceSinceAudio_ = 0;
};

// The filter with one reference, and optionally a graph around it.
struct PcmGraph {
    kit::ComPtr<IBaseFilter> filterRef;
    PcmSourceFilter* filter = nullptr;
    PcmSourceStream* stream = nullptr;
    kit::ComPtr<IPcmStreamPush> push;

    kit::ComPtr<IGraphBuilder> graph;
    kit::ComPtr<IMediaControl> control;
    kit::ComPtr<IBaseFilter> grabber, renderer;
    kit::ComPtr<IPin> out, grabberIn, grabberOut, rendererIn;
    PayloadRecorder recorder;
    // What Assemble places behind the grabber.
    CLSID rendererClass = graph_test::kNullRenderer;

    // The filter alone, from PcmSourceFilter::CreateInstance.
    HRESULT Create();
    // Create, join a graph, add grabber and renderer (rendererClass) and
    // find their pins; nothing is connected yet.
    HRESULT Assemble();
    // Assemble and connect all. Without `clock` the graph has no reference
    // clock and delivery runs free.
    HRESULT Build(bool clock = true);
    // Source pin to grabber (the grabber to the renderer stays connected).
    HRESULT Connect();
    HRESULT Disconnect();

    // PushPcm on stream `index`; the bytes taken.
    ULONG Push(const std::int16_t* data, ULONG bytes, LONG index = 0);
    ULONG Push(const std::vector<std::int16_t>& data) {
        return Push(data.data(), static_cast<ULONG>(data.size() * 2));
    }

    // Drops every reference the host holds, the graph's last (it then
    // removes its filters), as a host that is done with the graph does.
    void ReleaseAll();

    ~PcmGraph();
};

// The payloads of the samples that are not silence, one after another.
std::vector<std::int16_t> AudioOf(const std::vector<Delivered>& samples);

// 1, 2, 3, … (never 0, so audio is told apart from silence), from `first`.
std::vector<std::int16_t> Counting(size_t count, std::int16_t first = 1);
// The next value of Counting's sequence after v (wrapping past 32767 to 1).
inline std::int16_t NextCount(std::int16_t v) { return v == 32767 ? 1 : static_cast<std::int16_t>(v + 1); }

// COM fixture that also checks that every kit object of the test is gone.
class PcmTest : public graph_test::ComTest {
protected:
    void TearDown() override;
    std::unique_ptr<PcmGraph> pcm = std::make_unique<PcmGraph>();
};

}  // namespace pcm_test
