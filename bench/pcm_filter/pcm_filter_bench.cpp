// Figures of the PCM source filter in the runtime's filter graph:
//  1. PushPcm of one 20 ms packet (160 samples) against the ring's Write
//     alone: the cost of the COM path (count read, index check, forwarding).
//  2. Latency from PushPcm to the Sample Grabber's callback while the graph
//     runs on its clock. The 50 ms prebuffer holds back only the first
//     packets of a start; after it the pin hands on whatever has arrived as
//     soon as downstream takes a sample, so a packet can go on within a
//     millisecond or two.
//  3. The process's CPU time while 10 s of real-time audio stream into the
//     Null Renderer.
//  4. The paced mode in a graph without a clock (a sink that never waits):
//     how much stream time it delivers per second of the machine's time,
//     over a minute, beside the default delivery in the same graph.
// Single process, main thread in the multithreaded apartment.
#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "com_ptr.h"
#include "graph_helpers.h"
#include "pcm_jitter_buffer.h"
#include "pcm_source_filter.h"
#include "pcm_source_stream.h"
#include "process_cpu.h"

namespace {

using heard::ProcessCpuSeconds;
using kit::FirstPin;
using kit::kNullRenderer;
using kit::kSampleGrabber;

double Now() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / frequency;
}

// Each pushed packet carries its number in every sample; the callback notes
// when each number is first seen.
class ArrivalRecorder : public kit::GrabberCallback {
public:
    explicit ArrivalRecorder(size_t packets)
        : firstSeen_(packets + 1, 0.0) {}
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
        const double at = Now();
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data))) return S_OK;
        const auto* values = reinterpret_cast<const std::int16_t*>(data);
        const long count = sample->GetActualDataLength() / 2;
        std::lock_guard<std::mutex> hold(mutex_);
        for (long i = 0; i < count; ++i) {
            const auto v = static_cast<size_t>(values[i]);
            if (v > 0 && v < firstSeen_.size() && firstSeen_[v] == 0.0) firstSeen_[v] = at;
        }
        return S_OK;
    }
    std::vector<double> FirstSeen() {
        std::lock_guard<std::mutex> hold(mutex_);
        return firstSeen_;
    }

private:
    std::mutex mutex_;
    std::vector<double> firstSeen_;
};

struct Filter {
    kit::ComPtr<IBaseFilter> ref;
    PcmSourceFilter* filter = nullptr;
    PcmSourceStream* stream = nullptr;
    kit::ComPtr<IPcmStreamPush> push;
    bool Create() {
        HRESULT hr = S_OK;
        auto* inner = PcmSourceFilter::CreateInstance(nullptr, &hr);
        if (!inner || FAILED(hr)) return false;
        inner->NonDelegatingQueryInterface(IID_IBaseFilter, ref.PutVoid());
        filter = static_cast<PcmSourceFilter*>(inner);
        stream = static_cast<PcmSourceStream*>(filter->GetStream(0));
        return SUCCEEDED(ref->QueryInterface(IID_IPcmStreamPush, push.PutVoid()));
    }
};

// The filter and the Null Renderer in a graph of the runtime's, not connected.
struct SourceAndRenderer {
    Filter source;
    kit::ComPtr<IGraphBuilder> graph;
    kit::ComPtr<IBaseFilter> renderer;
    bool Build() {
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         graph.PutVoid());
        renderer = kit::CreateRuntimeFilter(kNullRenderer);
        if (!source.Create() || !graph || !renderer) return false;
        return SUCCEEDED(graph->AddFilter(source.ref.Get(), L"PCM source")) &&
            SUCCEEDED(graph->AddFilter(renderer.Get(), L"Renderer"));
    }
};

// The source, a Sample Grabber that hands every sample to `callback`, and
// the Null Renderer, connected in that order.
struct SourceGrabberRenderer {
    Filter source;
    kit::ComPtr<IGraphBuilder> graph;
    kit::ComPtr<IBaseFilter> grabber, renderer;
    kit::ComPtr<ISampleGrabber> sg;
    bool Build(ISampleGrabberCB* callback) {
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         graph.PutVoid());
        grabber = kit::CreateRuntimeFilter(kSampleGrabber);
        renderer = kit::CreateRuntimeFilter(kNullRenderer);
        if (!source.Create() || !graph || !grabber || !renderer) return false;
        grabber->QueryInterface(IID_ISampleGrabber, sg.PutVoid());
        sg->SetCallback(callback, 0);
        graph->AddFilter(source.ref.Get(), L"PCM source");
        graph->AddFilter(grabber.Get(), L"Grabber");
        graph->AddFilter(renderer.Get(), L"Renderer");
        graph->ConnectDirect(FirstPin(source.ref.Get(), PINDIR_OUTPUT).Get(),
                             FirstPin(grabber.Get(), PINDIR_INPUT).Get(), nullptr);
        graph->ConnectDirect(FirstPin(grabber.Get(), PINDIR_OUTPUT).Get(),
                             FirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr);
        return true;
    }
};

// Pushes `packets` 20 ms packets at real-time pace, numbered from 1; returns
// the push time of each.
std::vector<double> PushRealTime(IPcmStreamPush* push, size_t packets) {
    std::vector<double> pushedAt(packets + 1, 0.0);
    std::int16_t packet[160];
    const double begin = Now();
    for (size_t p = 1; p <= packets; ++p) {
        const double due = begin + static_cast<double>(p - 1) * 0.020;
        while (Now() < due) Sleep(1);
        std::fill(std::begin(packet), std::end(packet), static_cast<std::int16_t>(p));
        ULONG bytes = sizeof packet;
        pushedAt[p] = Now();
        push->PushPcm(0, packet, &bytes);
    }
    return pushedAt;
}

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

// 1. The push path against the ring alone, the median of several rounds.
// Batches of 48 packets fit in the one-second ring; it is emptied between
// batches, outside the timing.
constexpr int kBatches = 1000, kPerBatch = 48, kRounds = 7;

double RingRound(PcmJitterBuffer& ring, const std::int16_t* packet) {
    WAVEFORMATEX format;
    PcmJitterBuffer::GetWaveFormat(&format);
    double seconds = 0;
    for (int b = 0; b < kBatches; ++b) {
        ring.Allocate(&format);
        const double start = Now();
        for (int i = 0; i < kPerBatch; ++i) {
            std::uint32_t bytes = 320;
            ring.Write(packet, &bytes);
        }
        seconds += Now() - start;
    }
    return seconds;
}

double PushRound(SourceAndRenderer& g, IPin* out, IPin* in, const std::int16_t* packet) {
    double seconds = 0;
    for (int b = 0; b < kBatches; ++b) {
        g.graph->Disconnect(out);
        g.graph->Disconnect(in);
        g.graph->ConnectDirect(out, in, nullptr);  // empties the ring
        const double start = Now();
        for (int i = 0; i < kPerBatch; ++i) {
            ULONG bytes = 320;
            g.source.push->PushPcm(0, packet, &bytes);
        }
        seconds += Now() - start;
    }
    return seconds;
}

void BenchPushPath() {
    std::int16_t packet[160] = {1};
    SourceAndRenderer g;
    if (!g.Build()) return;
    auto out = FirstPin(g.source.ref.Get(), PINDIR_OUTPUT);
    auto in = FirstPin(g.renderer.Get(), PINDIR_INPUT);
    PcmJitterBuffer ring;
    std::vector<double> ringNs, pushNs;
    const double calls = double(kBatches) * kPerBatch;
    // Interleaved, so that both see the same load on the machine.
    for (int r = 0; r < kRounds; ++r) {
        ringNs.push_back(RingRound(ring, packet) / calls * 1e9);
        pushNs.push_back(PushRound(g, out.Get(), in.Get(), packet) / calls * 1e9);
    }
    const double ringMedian = Percentile(ringNs, 0.5), pushMedian = Percentile(pushNs, 0.5);
    std::printf("push path, 160 samples per call, %.0f calls per round, median of %d rounds\n", calls,
                kRounds);
    std::printf("  PcmJitterBuffer::Write alone   %8.1f ns/call\n", ringMedian);
    std::printf("  IPcmStreamPush::PushPcm        %8.1f ns/call   (%.2fx)\n", pushMedian,
                pushMedian / ringMedian);
    std::printf("  COM path overhead              %8.1f ns/call\n", pushMedian - ringMedian);
}

// 2. PushPcm to the grabber's callback, graph on its clock.
void BenchLatency() {
    constexpr size_t kPackets = 250;  // 5 s
    ArrivalRecorder recorder(kPackets);
    SourceGrabberRenderer g;
    if (!g.Build(&recorder)) return;
    Filter& f = g.source;
    auto& graph = g.graph;
    auto& sg = g.sg;
    kit::ComPtr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.PutVoid());
    control->Run();
    const auto pushedAt = PushRealTime(f.push.Get(), kPackets);
    Sleep(1000);
    control->Stop();
    sg->SetCallback(nullptr, 0);

    const auto seen = recorder.FirstSeen();
    std::vector<double> latencies;
    for (size_t p = 1; p <= kPackets; ++p)
        if (seen[p] > 0) latencies.push_back((seen[p] - pushedAt[p]) * 1000);
    std::printf("latency PushPcm -> SampleCB, clock-paced, %zu of %zu packets seen\n", latencies.size(),
                kPackets);
    std::printf(
        "  median %7.1f ms   p99 %7.1f ms   min %7.1f ms   (the 50 ms prebuffer holds only the start: first "
        "packet %.1f ms)\n",
        Percentile(latencies, 0.5), Percentile(latencies, 0.99), Percentile(latencies, 0.0),
        seen[1] > 0 ? (seen[1] - pushedAt[1]) * 1000 : -1.0);
}

// 3. CPU time of 10 s of real-time streaming into the Null Renderer.
void BenchCpu() {
    constexpr size_t kPackets = 500;  // 10 s
    SourceAndRenderer g;
    if (!g.Build()) return;
    Filter& f = g.source;
    auto& graph = g.graph;
    auto& renderer = g.renderer;
    graph->ConnectDirect(FirstPin(f.ref.Get(), PINDIR_OUTPUT).Get(),
                         FirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr);
    kit::ComPtr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.PutVoid());
    const double cpuBefore = ProcessCpuSeconds();
    const double wallBefore = Now();
    control->Run();
    PushRealTime(f.push.Get(), kPackets);
    control->Stop();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = Now() - wallBefore;
    std::printf("CPU while streaming %.1f s of real-time audio into the Null Renderer\n", wall);
    std::printf("  process CPU %7.1f ms   (%.2f %% of one core)\n", cpu * 1000, cpu / wall * 100);
}

// Notes the stop time of each sample with the machine's time it arrived.
class StampRecorder : public kit::GrabberCallback {
public:
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
        REFERENCE_TIME start = 0, stop = 0;
        if (FAILED(sample->GetTime(&start, &stop))) return S_OK;
        const double at = Now();
        std::lock_guard<std::mutex> hold(mutex_);
        if (first_ == 0.0) first_ = at;
        last_ = at;
        lastStop_ = stop;
        ++count_;
        // The first reading after a second, so that the start does not count.
        if (mark_ == 0.0 && at - first_ >= 1.0) {
            mark_ = at;
            markStop_ = stop;
        }
        return S_OK;
    }
    // Stream seconds per second from the mark to the last sample; 0 without both.
    double Rate() {
        std::lock_guard<std::mutex> hold(mutex_);
        return mark_ > 0.0 && last_ > mark_ ? double(lastStop_ - markStop_) / 1e7 / (last_ - mark_) : 0.0;
    }
    double StreamSeconds() {
        std::lock_guard<std::mutex> hold(mutex_);
        return double(lastStop_) / 1e7;
    }
    size_t Count() {
        std::lock_guard<std::mutex> hold(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    double first_ = 0, last_ = 0, mark_ = 0;
    REFERENCE_TIME lastStop_ = 0, markStop_ = 0;
    size_t count_ = 0;
};

// 4. Source → Sample Grabber → Null Renderer with SetSyncSource(NULL): the
// renderer then waits for nothing. `seconds` of real-time pushes, paced or not.
void BenchWithoutClock(bool paced, size_t seconds) {
    StampRecorder recorder;
    SourceGrabberRenderer g;
    if (!g.Build(&recorder)) return;
    Filter& f = g.source;
    auto& graph = g.graph;
    auto& sg = g.sg;
    kit::ComPtr<IMediaFilter> graphFilter;
    graph->QueryInterface(IID_IMediaFilter, graphFilter.PutVoid());
    graphFilter->SetSyncSource(nullptr);
    kit::ComPtr<IPcmPacedDelivery> pacing;
    f.ref->QueryInterface(IID_IPcmPacedDelivery, pacing.PutVoid());
    if (paced) pacing->SetPacing(TRUE, 0);
    kit::ComPtr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.PutVoid());
    const double begin = Now();
    control->Run();
    PushRealTime(f.push.Get(), seconds * 50);
    const double wall = Now() - begin;
    control->Stop();
    sg->SetCallback(nullptr, 0);
    PcmPacingStatus status{};
    pacing->GetPacing(&status);
    std::printf("%s delivery without a graph clock, %.1f s of real-time pushes (status mode %ld)\n",
                paced ? "paced" : "default", wall, status.mode);
    std::printf("  %.3f s of stream in %zu samples; %.5f stream seconds per second after the first"
                " (%+.3f %%)\n",
                recorder.StreamSeconds(), recorder.Count(), recorder.Rate(), (recorder.Rate() - 1) * 100);
}

}  // namespace

// "push" as the first argument runs only the push path; "noclock [seconds]"
// only the graph without a clock (60 s by default).
int main(int argc, char** argv) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    const bool noClockOnly = argc >= 2 && std::strcmp(argv[1], "noclock") == 0;
    const size_t noClockSeconds = noClockOnly && argc >= 3 ? std::strtoul(argv[2], nullptr, 10) : 60;
    if (!noClockOnly) BenchPushPath();
    if (argc < 2 || std::strcmp(argv[1], "push") != 0) {
        if (!noClockOnly) {
            BenchLatency();
            BenchCpu();
        }
        BenchWithoutClock(false, 2);
        BenchWithoutClock(true, noClockSeconds);
    }
    CoUninitialize();
    return 0;
}
