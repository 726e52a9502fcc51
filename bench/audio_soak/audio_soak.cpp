// Soak of the filter in front of the platform's audio renderer: 20 ms
// packets with network-like arrival (a spread of about +-10 ms, now and then
// a spike of 150-300 ms that holds back the packets behind it) from a sender
// whose clock runs 0.1 % fast for the first half and 0.1 % slow for the
// second, for 10 minutes unless told otherwise. It samples the ring's fill,
// the filter's underrun slices and re-prebuffers, and the bytes the ring
// refused; from the sink's recording (SOUND_RECORDING, see
// scripts/with-sound-server) it measures push-to-ear latency and glitches;
// and it notes the process's memory, handles, threads and CPU. It runs the
// filter's default delivery, its paced mode and its adaptive mode on the
// same arrival plan (--modes to choose), prints a table over time for each,
// and draws the latency curves against time into out/soak.svg. Latency and
// audible events come from each 20 ms piece found in the recording by
// cross-correlation (playout.h), which needs no bit-exact copy.
// --jitter-only leaves out the spikes and the sender's drift.
//
// Threads: the main thread pushes; a sampler thread reads the ring's
// indexes; the grabber's callback counts on the filter's worker thread.
#include <windows.h>
#include <dshow.h>
#include <psapi.h>
#include <qedit.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio_graph.h"
#include "glitch_cause.h"
#include "com_ptr.h"
#include "graph_helpers.h"
#include "host_clock.h"
#include "listening.h"
#include "playout.h"
#include "pcm_jitter_buffer.h"
#include "pcm_source_filter.h"
#include "pcm_source_stream.h"
#include "recording_tap.h"
#include "test_signal.h"
#include "thread_cpu.h"

namespace {

constexpr double kRate = 8000;
constexpr uint32_t kPacket = 160;

struct Options {
    double seconds = 600;
    std::string out = "out";
    uint32_t seed = 2024;
    bool run[3] = {true, true, true};  // default, paced, adaptive
    bool jitterOnly = false;
};

const char* const kModeNames[3] = {"default", "paced", "adaptive"};

// A comma-separated list of kModeNames, or "both" for the first two.
bool ParseModes(const std::string& list, bool (&run)[3]) {
    bool chosen[3] = {false, false, false};
    if (list == "both") {
        chosen[0] = chosen[1] = true;
    } else {
        size_t from = 0;
        for (;;) {
            const size_t comma = list.find(',', from);
            const std::string name =
                list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            size_t k = 0;
            while (k < 3 && name != kModeNames[k]) ++k;
            if (k == 3) return false;
            chosen[k] = true;
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }
    std::copy(chosen, chosen + 3, run);
    return true;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--minutes" && i + 1 < argc) o.seconds = std::atof(argv[++i]) * 60;
        else if (a == "--seconds" && i + 1 < argc) o.seconds = std::atof(argv[++i]);
        else if (a == "--out" && i + 1 < argc) o.out = argv[++i];
        else if (a == "--seed" && i + 1 < argc) o.seed = uint32_t(std::atoi(argv[++i]));
        else if (a == "--jitter-only") o.jitterOnly = true;
        else if (a == "--modes" && i + 1 < argc && ParseModes(argv[i + 1], o.run)) ++i;
        else {
            std::fprintf(
                stderr,
                "usage: audio_soak [--minutes M | --seconds S] [--out DIR] [--seed N] "
                "[--modes LIST] [--jitter-only]\n"
                "  LIST: default, paced, adaptive, comma-separated (both: default,paced); all three by "
                "default\n");
            return false;
        }
    }
    if (!(o.seconds >= 10)) {
        std::fprintf(
            stderr,
            "audio_soak: %.1f s: a soak of at least 10 s (--seconds 10, --minutes 0.17) is accepted\n",
            o.seconds);
        return false;
    }
    return true;
}

LARGE_INTEGER g_origin;

double Now() { return heard::SecondsSince(g_origin); }

struct Packet {
    double sent, arrival;
};

// Send times follow the sender's clock (0.1 % fast, then 0.1 % slow); each
// packet is delayed by 0-20 ms, and about once in 30 s by 150-300 ms; the
// network keeps the order, so packets behind a spike arrive together. With
// `jitterOnly` neither spikes nor drift.
std::vector<Packet> PlanArrivals(double seconds, uint32_t seed, bool jitterOnly) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(0.0, 0.020), spike(0.150, 0.300), chance(0.0, 1.0);
    std::vector<Packet> plan;
    double sent = 0, last = 0;
    while (sent < seconds) {
        double arrival = sent + jitter(random);
        if (chance(random) < 1.0 / 1500 && !jitterOnly) arrival += spike(random);
        arrival = std::max(arrival, last);
        last = arrival;
        plan.push_back({sent, arrival});
        sent += jitterOnly ? 0.020 : 0.020 * (sent < seconds / 2 ? 1 / 1.001 : 1.001);
    }
    return plan;
}

// Counts what the pin delivers: underrun slices, prebuffer slices and
// returns to prebuffering after audio; and keeps it, to tell the filter's
// audible events from those downstream. Worker thread; `delivered` is read
// once the graph has stopped.
class DeliveryCounter : public kit::GrabberCallback {
public:
    explicit DeliveryCounter(double seconds) { delivered.reserve(size_t(seconds * 1.05 * kRate) + 80000); }
    STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data))) return S_OK;
        const long count = sample->GetActualDataLength() / 2;
        const auto* pcm = reinterpret_cast<const int16_t*>(data);
        delivered.insert(delivered.end(), pcm, pcm + count);
        const bool silent = std::all_of(pcm, pcm + count, [](int16_t v) { return v == 0; });
        if (!silent) {
            played_ = true;
        } else if (count <= 160) {  // 5 ms by default, up to 20 ms paced
            ++underrunSlices;
        } else if (count == 400) {
            if (played_) ++rePrebuffers;
            played_ = false;
        }
        return S_OK;
    }
    std::atomic<uint64_t> underrunSlices{0}, rePrebuffers{0};
    std::vector<int16_t> delivered;

private:
    bool played_ = false;  // worker thread only
};

// Wine answers 0 for the process's handle count and private bytes, so the
// handles are counted by probing the handle table, and memory is the working
// set and the committed size as Wine reports them.
struct ProcessFigures {
    double workingSetMb = 0, committedMb = 0;
    DWORD handles = 0, threads = 0;
};

DWORD CountHandles() {
    DWORD count = 0, flags = 0;
    for (uintptr_t h = 4; h < (1u << 16); h += 4)
        if (GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags)) ++count;
    return count;
}

ProcessFigures Measure() {
    ProcessFigures f;
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) {
        f.workingSetMb = memory.WorkingSetSize / 1048576.0;
        f.committedMb = memory.PagefileUsage / 1048576.0;
    }
    f.handles = CountHandles();
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
            if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++f.threads;
        CloseHandle(snapshot);
    }
    return f;
}

// One row of the table: a stretch of the session.
struct Row {
    double start = 0;
    uint64_t fillSum = 0, fillSamples = 0, fillMax = 0;
    uint64_t slices = 0, rePrebuffers = 0, refusedBytes = 0, glitches = 0, glitchSamples = 0;
    std::vector<double> latencies;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// One mode's latency curve in the picture.
struct Curve {
    const char* label;
    const char* colour;
    const heard::Playout* playout;
};

// The push-to-ear latency of the pieces pushed in each second: least,
// median, greatest.
struct SecondOfLatency {
    double second, least, median, greatest;
};
std::vector<SecondOfLatency> PerSecond(const heard::Playout& p) {
    std::vector<SecondOfLatency> out;
    std::vector<double> bucket;
    double second = -1;
    auto close = [&] {
        if (bucket.empty()) return;
        std::sort(bucket.begin(), bucket.end());
        out.push_back({second, bucket.front(), bucket[bucket.size() / 2], bucket.back()});
        bucket.clear();
    };
    for (const heard::HeardPiece& piece : p.pieces) {
        if (!piece.found) continue;
        const double s = std::floor(piece.pushedAt);
        if (s != second) close(), second = s;
        bucket.push_back(piece.Latency());
    }
    close();
    return out;
}

// Latency against push time, one curve per mode: the median of each second
// as a line over a band from the least to the greatest of that second (a
// packet that came late, behind a spike, waits less in the buffer than its
// neighbours, so the spikes show as dips of the band's lower edge, not of
// the line). The axis fits the data, broken at the bottom when it does not
// start at 0; each audible event is a dot on its curve at its push time,
// orange near a late or lost packet, red where none explains it, grey
// downstream.
bool WriteSvg(const std::string& path, const std::vector<Curve>& curves, double seconds) {
    constexpr double kW = 1200, kH = 420, kL = 70, kR = 20, kT = 40, kB = 40;
    double lo = 1e9, hi = -1e9;
    std::vector<std::vector<SecondOfLatency>> series;
    for (const Curve& c : curves) {
        series.push_back(PerSecond(*c.playout));
        for (const SecondOfLatency& v : series.back()) {
            lo = std::min(lo, v.least);
            hi = std::max(hi, v.greatest);
        }
    }
    if (lo > hi) lo = 0, hi = 0.2;
    const double span = std::max(0.05, hi - lo);
    double step = 0.01;
    for (double s : {0.01, 0.02, 0.05, 0.1, 0.2, 0.5})
        if (span / s <= 8) {
            step = s;
            break;
        }
    const double bottom = std::max(0.0, std::floor((lo - span * 0.05) / step) * step);
    const double top = std::ceil((hi + span * 0.05) / step) * step;
    auto x = [&](double t) { return kL + (kW - kL - kR) * t / seconds; };
    auto y = [&](double v) { return kH - kB - (kH - kT - kB) * (v - bottom) / (top - bottom); };
    std::string s;
    char buf[256];
    auto add = [&](const char* format, auto... args) {
        std::snprintf(buf, sizeof buf, format, args...);
        s += buf;
    };
    add("<svg xmlns='http://www.w3.org/2000/svg' width='%.0f' height='%.0f' font-family='sans-serif' "
        "font-size='12'>\n",
        kW, kH + 20);
    s += "<rect width='100%' height='100%' fill='white'/>\n";
    add("<text x='%.0f' y='22' font-size='15'>Soak: push-to-ear latency against push time (sender 0.1 %% "
        "fast, then 0.1 %% slow)</text>\n",
        kL);
    add("<text x='%.0f' y='%.0f' fill='#555'>line: the median of each second; band: its least to greatest "
        "(late packets wait less); dots: audible events (orange: near a late or lost packet, red: not, grey: "
        "downstream)</text>\n",
        kL, kH + 12);
    for (size_t i = 0; i < curves.size(); ++i) {
        const double lx = kW - kR - 160.0 * double(curves.size() - i);
        add("<line x1='%.0f' x2='%.0f' y1='34' y2='34' stroke='%s' stroke-width='3'/>\n", lx, lx + 24,
            curves[i].colour);
        add("<text x='%.0f' y='38'>%s</text>\n", lx + 30, curves[i].label);
    }
    add("<rect x='%.1f' y='%.0f' width='%.1f' height='%.0f' fill='#eef4ff'/>\n", x(0), kT,
        x(seconds / 2) - x(0), kH - kT - kB);
    add("<rect x='%.1f' y='%.0f' width='%.1f' height='%.0f' fill='#fff4ea'/>\n", x(seconds / 2), kT,
        x(seconds) - x(seconds / 2), kH - kT - kB);
    for (int i = 0; i <= 10; ++i) {
        const double t = seconds * i / 10;
        add("<text x='%.1f' y='%.0f' text-anchor='middle'>%.0fs</text>\n", x(t), kH - kB + 16, t);
    }
    for (double v = bottom; v <= top + 1e-9; v += step) {
        add("<line x1='%.0f' x2='%.0f' y1='%.1f' y2='%.1f' stroke='%s'/>\n", kL, kW - kR, y(v), y(v),
            v < 1e-9 ? "#888" : "#e4e4e4");
        add("<text x='%.0f' y='%.1f' text-anchor='end'>%.0f ms</text>\n", kL - 4, y(v) + 4, v * 1e3);
    }
    if (bottom > 0) {  // the axis does not start at 0: a break mark on it
        const double yb = kH - kB;
        add("<rect x='%.0f' y='%.1f' width='12' height='6' fill='white'/>\n", kL - 6, yb + 2);
        add("<path d='M%.0f %.1f l12 -4 M%.0f %.1f l12 -4' stroke='#555'/>\n", kL - 6, yb + 6, kL - 6,
            yb + 10);
        add("<text x='%.0f' y='%.0f' fill='#555'>axis from %.0f ms, not 0</text>\n", kL + 6, kH - kB - 6,
            bottom * 1e3);
    }
    for (size_t k = 0; k < curves.size(); ++k) {
        const Curve& c = curves[k];
        const auto& v = series[k];
        if (v.empty()) continue;
        // Each second spans its width: the band and the line run from its
        // start to its end, so the first second is a stretch, not a point.
        std::string band, line;
        for (const SecondOfLatency& sec : v) {
            std::snprintf(buf, sizeof buf, "%.1f,%.1f %.1f,%.1f ", x(sec.second), y(sec.greatest),
                          x(sec.second + 1), y(sec.greatest));
            band += buf;
            std::snprintf(buf, sizeof buf, "%.1f,%.1f %.1f,%.1f ", x(sec.second), y(sec.median),
                          x(sec.second + 1), y(sec.median));
            line += buf;
        }
        for (auto it = v.rbegin(); it != v.rend(); ++it) {
            std::snprintf(buf, sizeof buf, "%.1f,%.1f %.1f,%.1f ", x(it->second + 1), y(it->least),
                          x(it->second), y(it->least));
            band += buf;
        }
        s += std::string("<polygon fill='") + c.colour + "' fill-opacity='0.18' stroke='none' points='" +
            band + "'/>\n";
        s += std::string("<polyline fill='none' stroke='") + c.colour + "' stroke-width='1.5' points='" +
            line + "'/>\n";
        for (const heard::AudibleEvent& e : c.playout->events) {
            const auto at = std::lower_bound(v.begin(), v.end(), std::floor(e.pushedAt),
                                             [](const SecondOfLatency& a, double t) { return a.second < t; });
            if (at == v.end()) continue;
            add("<circle cx='%.1f' cy='%.1f' r='3.5' fill='%s' fill-opacity='0.85'/>\n", x(e.pushedAt),
                y(at->median), e.downstream ? "#999" : e.network ? "#e80" : "#d00");
        }
    }
    s += "</svg>\n";
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    return f && std::fwrite(s.data(), 1, s.size(), f.get()) == s.size();
}

// What one mode's run leaves for the comparison at the end.
struct ModeRun {
    heard::Listening listening;
    heard::Playout playout;
    double lastPush = 0;
    double filterCpuPercent = 0;
};

// Lateness beyond the earliest arrival that the paths absorb: packets later
// than this cause the network's glitches.
constexpr double kAllowedLateness = 0.030;

// `mode`: 0 default, 1 paced, 2 adaptive (kModeNames).
int RunMode(const Options& options, const char* recording, const std::vector<Packet>& plan, int mode,
            ModeRun& run) {
    const bool paced = mode == 1;
    const char* const described[3] = {"default delivery", "paced mode", "adaptive mode"};
    heard::RecordingTap tap;
    std::string error;
    if (!tap.Open(recording, error)) {
        std::fprintf(stderr, "audio_soak: %s\n", error.c_str());
        return 2;
    }
    // Before any graph object exists: see ThreadCpu.
    heard::ThreadCpu cpuSplit;
    cpuSplit.AddHostThread(GetCurrentThreadId());
    HRESULT hr = S_OK;
    auto* inner = PcmSourceFilter::CreateInstance(nullptr, &hr);
    if (!inner || FAILED(hr)) return 1;
    kit::ComPtr<IBaseFilter> source;
    inner->NonDelegatingQueryInterface(IID_IBaseFilter, source.PutVoid());
    // The filter is linked into this program: its worker starts in this
    // module, as the main thread does (a host thread, named above).
    cpuSplit.SetFilterModule(*reinterpret_cast<void**>(source.Get()));
    const PcmJitterBuffer* ring =
        static_cast<PcmSourceStream*>(static_cast<PcmSourceFilter*>(inner)->GetStream(0))->Ring();
    kit::ComPtr<IPcmStreamPush> push;
    source->QueryInterface(IID_IPcmStreamPush, push.PutVoid());
    kit::ComPtr<IPcmPacedDelivery> pacing;
    source->QueryInterface(IID_IPcmPacedDelivery, pacing.PutVoid());
    if (!pacing || FAILED(pacing->SetPacing(paced ? TRUE : FALSE, 0))) return 1;
    kit::ComPtr<IPcmAdaptiveDelivery> adaptive;
    source->QueryInterface(IID_IPcmAdaptiveDelivery, adaptive.PutVoid());
    if (mode == 2 && (!adaptive || FAILED(adaptive->SetAdaptive(TRUE, 0, 0)))) return 1;

    DeliveryCounter counter(options.seconds);
    kit::ComPtr<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid());
    if (!graph || FAILED(graph->AddFilter(source.Get(), L"PCM source"))) return 1;
    heard::AudioGraph audio;
    kit::ComPtr<IPin> out = kit::FirstPin(source.Get(), PINDIR_OUTPUT);
    // The renderer is placed, not looked up: the soak measures the filter on
    // the audio path, and may run beside tests that use the prefix.
    if (FAILED(hr = heard::RenderToAudio(graph.Get(), out.Get(), &counter, heard::RendererChoice::Placed,
                                         audio, error))) {
        std::fprintf(stderr, "audio_soak: %s\n", error.c_str());
        return 1;
    }
    kit::ComPtr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.PutVoid());

    const size_t rowsWanted = 20;
    const double rowSeconds = std::max(5.0, options.seconds / rowsWanted);
    std::vector<Row> rows(size_t(std::ceil(options.seconds / rowSeconds)) + 1);
    for (size_t i = 0; i < rows.size(); ++i) rows[i].start = double(i) * rowSeconds;
    auto rowAt = [&](double t) -> Row& {
        return rows[std::min(rows.size() - 1, size_t(std::max(0.0, t) / rowSeconds))];
    };

    if (options.jitterOnly)
        std::printf("soak, %s: %.0f s of a sweep in 20 ms packets into \"%ls\" (spread 0-20 ms only)\n",
                    described[mode], options.seconds, audio.rendererName.c_str());
    else
        std::printf("soak, %s: %.0f s of a sweep in 20 ms packets into \"%ls\" (spread 0-20 ms, spikes "
                    "150-300 ms about every 30 s; sender clock 0.1 %% fast, from %.0f s 0.1 %% slow)\n",
                    described[mode], options.seconds, audio.rendererName.c_str(), options.seconds / 2);
    std::fflush(stdout);

    // The graph runs a second before the sender's first packet, as a host
    // that waits for its sender has it: what the start shows is then the
    // mode's own, not the audio that waited while the graph started.
    constexpr double kGraphRunsAhead = 1.0;
    g_origin = heard::OriginIn(kGraphRunsAhead);
    const ProcessFigures before = Measure();
    cpuSplit.Begin();
    tap.Start(g_origin);
    control->Run();

    std::mutex rowsLock;
    std::atomic<bool> sampling{true}, pushing{true};
    std::thread sampler([&] {
        cpuSplit.AddHostThread(GetCurrentThreadId());
        uint64_t slices = 0, rePrebuffers = 0;
        while (sampling) {
            const uint32_t w = ring->WriteIndex(), r = ring->ReadIndex(), c = ring->Capacity();
            const uint64_t fill = c ? (w + c - r) % c : 0;
            const uint64_t s = counter.underrunSlices, p = counter.rePrebuffers;
            if (pushing) {  // the tail after the session only plays silence out
                std::lock_guard<std::mutex> hold(rowsLock);
                Row& row = rowAt(Now());
                row.fillSum += fill;
                ++row.fillSamples;
                row.fillMax = std::max(row.fillMax, fill);
                row.slices += s - slices;
                row.rePrebuffers += p - rePrebuffers;
            }
            slices = s;
            rePrebuffers = p;
            Sleep(100);
        }
    });

    std::vector<int16_t> pushed;
    pushed.reserve(size_t(options.seconds * kRate * 1.01));
    std::vector<heard::PushedPacket> packets;
    std::vector<heard::ArrivedPacket> arrivals;
    packets.reserve(plan.size());
    arrivals.reserve(plan.size());
    uint64_t next = 0;  // the sender's sample count
    heard::Pacer pacer(g_origin);
    for (const Packet& p : plan) {
        pacer.WaitUntil(p.arrival);
        const std::vector<int16_t> audioPacket = heard::Sweep(next, kPacket);
        next += kPacket;
        ULONG bytes = kPacket * 2;
        const double at = Now();
        push->PushPcm(0, audioPacket.data(), &bytes);
        if (bytes < kPacket * 2) {
            std::lock_guard<std::mutex> hold(rowsLock);
            rowAt(at).refusedBytes += kPacket * 2 - bytes;
        }
        if (bytes) {
            pushed.insert(pushed.end(), audioPacket.begin(), audioPacket.begin() + bytes / 2);
            packets.push_back({at, uint32_t(bytes / 2)});
        }
        arrivals.push_back({at, p.sent, kPacket});
    }
    const double lastPush = Now();
    pushing = false;
    if (!tap.WaitUntilPlayed(pushed, packets.empty() ? 0 : packets.back().seconds, 20000))
        std::printf("the last pushed audio was not heard within 20 s\n");
    Sleep(500);
    cpuSplit.AddHostThread(tap.FollowerThreadId());
    cpuSplit.End();
    sampling = false;
    sampler.join();
    const ProcessFigures after = Measure();
    const double wall = Now() + kGraphRunsAhead;
    control->Stop();
    tap.Stop();

    const std::vector<int16_t> heardAudio = tap.ReadFromOrigin();
    run.listening = heard::Listen(pushed, packets, heardAudio);
    run.playout = heard::AnalysePlayout(pushed, packets, arrivals, heardAudio, kAllowedLateness);
    heard::MarkDownstream(run.playout, pushed, packets, arrivals, counter.delivered, -kGraphRunsAhead,
                          kAllowedLateness);
    run.lastPush = lastPush;
    run.filterCpuPercent = cpuSplit.Seconds(heard::ThreadCpu::Group::Filter) / wall * 100;
    const heard::Listening& l = run.listening;
    for (const heard::HeardPiece& p : run.playout.pieces)
        if (p.found) rowAt(p.pushedAt).latencies.push_back(p.Latency());
    for (const heard::AudibleEvent& e : run.playout.events) {
        ++rowAt(e.pushedAt).glitches;
        rowAt(e.pushedAt).glitchSamples += uint64_t(std::max(e.step, e.silence) * kRate);
    }

    std::printf("\n%8s %-5s %9s %9s %9s %9s %8s %8s %9s %9s\n", "from s", "clock", "lat med", "lat max",
                "fill avg", "fill max", "slices", "reprebuf", "refused B", "events");
    Row total;
    for (const Row& r : rows) {
        if (r.start >= lastPush || r.start >= options.seconds) break;
        const double maxLatency =
            r.latencies.empty() ? 0 : *std::max_element(r.latencies.begin(), r.latencies.end());
        std::printf("%8.0f %-5s %6.0f ms %6.0f ms %9.0f %9llu %8llu %8llu %9llu %4llu/%3.0fms\n", r.start,
                    r.start < options.seconds / 2 ? "fast" : "slow", Median(r.latencies) * 1e3,
                    maxLatency * 1e3, r.fillSamples ? double(r.fillSum) / double(r.fillSamples) : 0.0,
                    (unsigned long long)r.fillMax, (unsigned long long)r.slices,
                    (unsigned long long)r.rePrebuffers, (unsigned long long)r.refusedBytes,
                    (unsigned long long)r.glitches, double(r.glitchSamples) / kRate * 1e3);
        total.slices += r.slices;
        total.rePrebuffers += r.rePrebuffers;
        total.refusedBytes += r.refusedBytes;
    }
    std::printf(
        "(fill in samples; slices: 5 ms underrun slices the pin delivered; events: audible events, count/ms, "
        "steps or silences over 3 ms)\n\n");
    std::printf("%s", l.Text(mode == 2).c_str());
    std::printf("%s", run.playout.Text().c_str());
    std::printf("delivered        %llu underrun slices (%.1f s), %llu re-prebuffers, %llu bytes refused "
                "(ring full)\n",
                (unsigned long long)total.slices, double(total.slices) * 0.005,
                (unsigned long long)total.rePrebuffers, (unsigned long long)total.refusedBytes);
    for (const auto& [name, f] :
         {std::pair<const char*, const ProcessFigures&>{"start", before}, {"end", after}})
        std::printf("process %-5s    working set %.1f MB, committed %.1f MB, %lu handles, %lu threads\n",
                    name, f.workingSetMb, f.committedMb, f.handles, f.threads);
    std::printf("CPU              %s\n", cpuSplit.Text(wall).c_str());
    if (paced) {
        PcmPacingStatus status{};
        pacing->GetPacing(&status);
        std::printf("pacing           %s, target %ld ms; %ld backlogs cut back, %.3f s dropped\n",
                    status.mode == PCM_PACING_ON_CLOCK        ? "on the graph's clock"
                        : status.mode == PCM_PACING_OWN_CLOCK ? "no graph clock: on the filter's own"
                                                              : "off",
                    long(status.targetMilliseconds), long(status.drops),
                    double(status.droppedSamples) / kRate);
    }
    if (mode == 2) {
        PcmAdaptiveStatus status{};
        adaptive->GetAdaptive(&status);
        std::printf(
            "adaptive         target %ld ms, jitter %ld ms, rate correction %+.2f %% at the end; shed %ld ms "
            "by rate, %ld ms in silence; %ld cuts (%ld ms)\n",
            long(status.targetMilliseconds), long(status.jitterMilliseconds), status.rateCorrectionPpm / 1e4,
            long(status.shedByRateMilliseconds), long(status.shedInSilenceMilliseconds), long(status.cuts),
            long(status.cutMilliseconds));
    }
    std::printf("events           %llu near a packet that arrived more than %.0f ms late, %llu elsewhere; %llu "
                "downstream (not in what the pin delivered)\n\n",
                (unsigned long long)run.playout.NetworkEvents(), kAllowedLateness * 1e3,
                (unsigned long long)run.playout.OtherEvents(), (unsigned long long)run.playout.DownstreamEvents());
    return 0;
}

int Soak(const Options& options) {
    const char* recording = std::getenv("SOUND_RECORDING");
    if (!recording) {
        std::fprintf(stderr,
                     "audio_soak: no SOUND_RECORDING; run it under scripts/with-sound-server --record\n");
        return 2;
    }
    const std::vector<Packet> plan = PlanArrivals(options.seconds, options.seed, options.jitterOnly);
    ModeRun runs[3];
    std::vector<Curve> curves;
    const char* const colours[3] = {"#36c", "#e80", "#2a2"};
    const char* const labels[3] = {"default delivery", "paced mode", "adaptive mode"};
    double seconds = 0;
    for (int mode = 0; mode < 3; ++mode) {
        if (!options.run[mode]) continue;
        if (const int result = RunMode(options, recording, plan, mode, runs[mode])) return result;
        curves.push_back({labels[mode], colours[mode], &runs[mode].playout});
        seconds = std::max(seconds, runs[mode].lastPush);
    }
    std::printf("%-17s %10s %10s %10s %10s %22s %10s %11s\n", "mode", "start ms", "end ms", "end-start",
                "p95 ms", "events net/rest/down", "dropped s", "filter CPU");
    for (int mode = 0; mode < 3; ++mode) {
        if (!options.run[mode]) continue;
        const heard::Playout& p = runs[mode].playout;
        // The end: the median of the pieces pushed in the last second.
        std::vector<double> last;
        double lastPushed = 0;
        for (const heard::HeardPiece& piece : p.pieces)
            if (piece.found) lastPushed = piece.pushedAt;
        for (const heard::HeardPiece& piece : p.pieces)
            if (piece.found && piece.pushedAt >= lastPushed - 1) last.push_back(piece.Latency());
        const double start = p.Start() * 1e3, end = last.empty() ? NAN : Median(last) * 1e3;
        std::printf("%-17s %10.1f %10.1f %10.1f %10.1f %7llu / %llu / %-6llu %10.3f %9.2f %%\n", kModeNames[mode],
                    start, end, end - start, p.Percentile(0.95) * 1e3, (unsigned long long)p.NetworkEvents(),
                    (unsigned long long)p.OtherEvents(), (unsigned long long)p.DownstreamEvents(),
                    p.DroppedBySource(), runs[mode].filterCpuPercent);
    }
    const std::string svg = options.out + "\\soak.svg";
    if (WriteSvg(svg, curves, seconds)) std::printf("wrote soak.svg\n");
    else std::fprintf(stderr, "audio_soak: cannot write %s\n", svg.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    const int result = Soak(options);
    CoUninitialize();
    return result;
}
