// tolvane_host: a host program for Tolvane.ax that uses only the public header
// and COM. It creates the "PCM Audio Stream Source" filter by CLSID, adds it to
// an empty graph and renders its pin, so that intelligent connect picks the
// platform's audio renderer (or, with --renderer null, connects it through the
// Sample Grabber to the Null Renderer), and pushes audio with realistic
// network arrival (20 ms packets with jitter, a burst, outages). It does so
// twice on the same arrival plan, first with the filter's default delivery,
// then with its paced mode, and then plays the plan through a plain waveOut
// host as the floor of the path. For each filter run it writes what it
// pushed (and when), what the pin delivered and what the sink played
// (recorded by the caller, see scripts/main) to files, draws a timeline
// picture and prints figures, those of the ear measured from the pushed and
// heard files alone; at the end one table sets the three runs side by side.
#include <windows.h>
#include <dshow.h>
#include <initguid.h>
#include <qedit.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "arrival_schedule.h"
#include "audio_graph.h"
#include "com_ptr.h"
#include "delivery_recorder.h"
#include "glitch_cause.h"
#include "graph_helpers.h"
#include "host_clock.h"
#include "listening.h"
#include "recording_tap.h"
#include "stream_report.h"
#include "test_signal.h"
#include "thread_cpu.h"
#include "timeline_svg.h"
#include "tolvane.h"
#include "wav_file.h"
#include "waveout_floor.h"

using kit::ComPtr;
using kit::FirstPin;

namespace {

constexpr uint32_t kRate = 8000;
// Lateness beyond the run's earliest arrival that the paths absorb: packets
// later than this cause the network's glitches.
constexpr double kAllowedLateness = 0.030;

struct Options {
    std::string inputWav;
    std::string outputDir = ".";
    std::string recording;  // raw s16le of the sink's monitor, growing while we run
    double seconds = 16;
    bool longOutage = true;
    bool audioRenderer = true;
};

// A bad argument is named in one line, then the usage follows.
bool ParseOptions(int argc, char** argv, Options& o) {
    auto bad = [](const std::string& why) {
        std::fprintf(
            stderr,
            "tolvane_host: %s\n"
            "usage: tolvane_host [--wav INPUT.wav] [--out DIR] [--seconds N] [--no-long-outage]\n"
            "                    [--renderer audio|null] [--heard RECORDING.raw]\n"
            "  INPUT.wav must be 16-bit PCM, mono, 8000 Hz; without it a slow sweep of N seconds is "
            "generated.\n"
            "  --renderer audio (default): Render the pin, the platform's audio renderer plays it;\n"
            "  null: Sample Grabber and Null Renderer, nothing is played.\n"
            "  RECORDING.raw: the sink's monitor as raw s16le 8000 Hz mono, recorded while this runs\n"
            "  (default: $SOUND_RECORDING); without it nothing heard is measured.\n",
            why.c_str());
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue =
            a == "--wav" || a == "--out" || a == "--seconds" || a == "--heard" || a == "--renderer";
        if (takesValue && i + 1 >= argc) return bad(a + " needs a value");
        if (a == "--wav") o.inputWav = argv[++i];
        else if (a == "--out") o.outputDir = argv[++i];
        else if (a == "--heard") o.recording = argv[++i];
        else if (a == "--no-long-outage") o.longOutage = false;
        else if (a == "--seconds") {
            const std::string v = argv[++i];
            char* end = nullptr;
            o.seconds = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || !(o.seconds > 0 && o.seconds <= 3600))
                return bad("--seconds '" + v + "': a number of seconds above 0 and at most 3600 is accepted");
        } else if (a == "--renderer") {
            const std::string v = argv[++i];
            if (v != "audio" && v != "null") return bad("--renderer '" + v + "': audio or null is accepted");
            o.audioRenderer = v == "audio";
        } else {
            return bad("unknown argument '" + a + "'");
        }
    }
    if (o.recording.empty() && std::getenv("SOUND_RECORDING")) o.recording = std::getenv("SOUND_RECORDING");
    return true;
}

HRESULT Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "tolvane_host: %s failed (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    return hr;
}

double Now(LARGE_INTEGER origin) { return heard::SecondsSince(origin); }

// One row of the closing table.
struct Row {
    std::string mode;
    bool measured = false;
    heard::Listening listening;
    heard::GlitchCauses causes;
    double filterCpuPercent = -1;  // of one core; < 0: no filter in the path
};

// What every run shares.
struct Session {
    const Options& options;
    const std::vector<int16_t>& audio;
    const std::vector<Packet>& packets;
    const ArrivalPlan& plan;
    uint64_t plannedSamples;
};

// Push times on the recording's time axis (sample k of heard.wav plays k /
// 8000 s after the origin), and the samples the filter took, so that latency
// can be recomputed from the files alone.
void WritePushes(const std::string& path, const std::vector<PushRecord>& pushes) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "tolvane_host: cannot write %s\n", path.c_str());
        return;
    }
    std::fprintf(f, "seconds\tsamples\n");
    for (const PushRecord& p : pushes) std::fprintf(f, "%.6f\t%u\n", p.wallSeconds, p.takenSamples);
    std::fclose(f);
}

// Measures what the sink played against what went in, the same way for every run.
void Listen(const heard::RecordingTap& tap, const std::vector<int16_t>& accepted,
            const std::vector<PushRecord>& pushes, std::vector<int16_t>& heardAudio, Row& row) {
    heardAudio = tap.ReadFromOrigin();
    std::vector<heard::PushedPacket> packets;
    std::vector<heard::ArrivedPacket> arrivals;
    for (const PushRecord& p : pushes) {
        if (p.takenSamples) packets.push_back({p.wallSeconds, p.takenSamples});
        arrivals.push_back({p.wallSeconds, p.sentSeconds});
    }
    row.listening = heard::Listen(accepted, packets, heardAudio);
    row.causes = heard::SplitGlitchCauses(row.listening, arrivals, kAllowedLateness);
    row.measured = true;
}

void PrintTable(const std::vector<Row>& rows) {
    std::printf("\n%-22s %9s %9s %9s %9s  %-17s %9s %11s\n", "push-to-ear (ms)", "start", "middle", "end",
                "p95", "glitches net/rest", "fidelity", "filter CPU");
    for (const Row& r : rows) {
        char probes[3][16];
        for (size_t i = 0; i < 3; ++i) {
            if (r.measured && i < r.listening.probes.size() && r.listening.probes[i].found)
                std::snprintf(probes[i], sizeof probes[i], "%.1f", r.listening.probes[i].latency * 1e3);
            else std::snprintf(probes[i], sizeof probes[i], "-");
        }
        char p95[16] = "-", glitches[24] = "-", fidelity[16] = "-", cpu[16] = "-";
        if (r.measured) {
            std::snprintf(p95, sizeof p95, "%.1f", r.listening.LatencyPercentile(0.95) * 1e3);
            std::snprintf(glitches, sizeof glitches, "%llu / %llu", (unsigned long long)r.causes.network,
                          (unsigned long long)r.causes.other);
            std::snprintf(fidelity, sizeof fidelity, "%.2f %%", r.listening.alignment.Fidelity() * 100);
        }
        if (r.filterCpuPercent >= 0) std::snprintf(cpu, sizeof cpu, "%.2f %%", r.filterCpuPercent);
        std::printf("%-22s %9s %9s %9s %9s  %-17s %9s %11s\n", r.mode.c_str(), probes[0], probes[1],
                    probes[2], p95, glitches, fidelity, cpu);
    }
    std::printf(
        "glitches: net = near audio that arrived more than %.0f ms late; filter CPU: the filter's own "
        "threads, of one core\n",
        kAllowedLateness * 1e3);
}

struct ComApartment {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComApartment() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};

// One run through the filter, in its default or its paced delivery. Writes
// the run's files (paced ones with the prefix "paced-") and prints its
// figures; 0 when everything delivered was what was pushed, 1 when not, or a
// failure's code.
int StreamThroughFilter(const Session& session, bool paced, Row& row) {
    const Options& options = session.options;
    const std::vector<int16_t>& audio = session.audio;
    const std::vector<Packet>& packets = session.packets;
    const ArrivalPlan& plan = session.plan;
    const std::string prefix = options.outputDir + (paced ? "\\paced-" : "\\");
    // Declared before the graph's objects: the grabber keeps a pointer to it.
    DeliveryRecorder recorder(size_t((options.seconds + plan.longOutageLength + 30) * kRate));

    // Before any graph object exists: threads started from here on that are
    // neither the host's nor the filter's belong to the graph and renderer.
    heard::ThreadCpu cpuSplit;
    cpuSplit.AddHostThread(GetCurrentThreadId());
    ComPtr<IBaseFilter> source, grabberFilter, renderer;
    heard::RecordingTap tap;
    if (options.audioRenderer && !options.recording.empty()) {
        std::string error;
        if (!tap.Open(options.recording, error)) {
            std::fprintf(stderr, "tolvane_host: %s\n", error.c_str());
            return 2;
        }
    }
    HRESULT hr = CoCreateInstance(CLSID_PcmSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  source.PutVoid());
    if (FAILED(hr)) return Fail("creating the PCM source filter (is Tolvane.ax registered?)", hr);
    cpuSplit.SetFilterModule(*reinterpret_cast<void**>(source.Get()));  // the object's vtable
    ComPtr<IPcmStreamPush> push;
    if (FAILED(hr = source->QueryInterface(IID_IPcmStreamPush, push.PutVoid())))
        return Fail("IPcmStreamPush", hr);
    ComPtr<IPcmPacedDelivery> pacing;
    if (FAILED(hr = source->QueryInterface(IID_IPcmPacedDelivery, pacing.PutVoid())))
        return Fail("IPcmPacedDelivery", hr);
    if (FAILED(hr = pacing->SetPacing(paced ? TRUE : FALSE, 0)))
        return Fail("IPcmPacedDelivery::SetPacing", hr);

    ComPtr<IGraphBuilder> graph;
    if (FAILED(hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     graph.PutVoid())))
        return Fail("creating the filter graph", hr);
    if (FAILED(hr = graph->AddFilter(source.Get(), L"PCM source"))) return Fail("adding the source", hr);
    ComPtr<IPin> sourceOut = FirstPin(source.Get(), PINDIR_OUTPUT);
    if (!sourceOut) return Fail("finding the source's pin", E_FAIL);

    ComPtr<IPin> rendererIn;
    if (options.audioRenderer) {
        heard::AudioGraph audioGraph;
        std::string error;
        if (FAILED(hr = heard::RenderToAudio(graph.Get(), sourceOut.Get(), &recorder,
                                             heard::RendererChoice::IntelligentConnect, audioGraph, error))) {
            std::fprintf(stderr, "tolvane_host: %s\n", error.c_str());
            return hr;
        }
        std::printf("Render connected the pin to \"%ls\"; the Sample Grabber sits in front of it\n",
                    audioGraph.rendererName.c_str());
        renderer = audioGraph.renderer;
        grabberFilter = audioGraph.grabber;
    } else if (FAILED(hr = CoCreateInstance(kit::kNullRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IBaseFilter, renderer.PutVoid()))) {
        return Fail("creating the Null Renderer", hr);
    } else if (FAILED(hr = graph->AddFilter(renderer.Get(), L"Renderer"))) {
        return Fail("adding the renderer", hr);
    }
    if (!options.audioRenderer) {
        if (FAILED(hr = CoCreateInstance(kit::kSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         grabberFilter.PutVoid())))
            return Fail("creating the Sample Grabber", hr);
        if (FAILED(hr = graph->AddFilter(grabberFilter.Get(), L"Grabber")))
            return Fail("adding the grabber", hr);
        ComPtr<ISampleGrabber> grabber;
        if (FAILED(hr = grabberFilter->QueryInterface(IID_ISampleGrabber, grabber.PutVoid())))
            return Fail("ISampleGrabber", hr);
        grabber->SetBufferSamples(FALSE);
        grabber->SetOneShot(FALSE);
        if (FAILED(hr = grabber->SetCallback(&recorder, 0))) return Fail("ISampleGrabber::SetCallback", hr);
        ComPtr<IPin> grabberIn = FirstPin(grabberFilter.Get(), PINDIR_INPUT);
        ComPtr<IPin> grabberOut = FirstPin(grabberFilter.Get(), PINDIR_OUTPUT);
        rendererIn = FirstPin(renderer.Get(), PINDIR_INPUT);
        if (!grabberIn || !grabberOut || !rendererIn) return Fail("finding the pins", E_FAIL);
        if (FAILED(hr = graph->ConnectDirect(sourceOut.Get(), grabberIn.Get(), nullptr)))
            return Fail("connecting source to grabber", hr);
        if (FAILED(hr = graph->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr)))
            return Fail("connecting grabber to renderer", hr);
    }

    ComPtr<IMediaControl> control;
    if (FAILED(hr = graph->QueryInterface(IID_IMediaControl, control.PutVoid())))
        return Fail("IMediaControl", hr);

    // Only what falls inside the audio: a short WAV has no outage.
    const double audioSeconds = double(audio.size()) / kRate;
    std::printf("streaming %.1f s of %s through the graph (arrival plan: 20 ms packets, %.0f ms jitter",
                audioSeconds, options.inputWav.empty() ? "a generated sweep" : options.inputWav.c_str(),
                plan.jitterSeconds * 1e3);
    if (plan.burstStart < audioSeconds) std::printf(", burst at %.1f s", plan.burstStart);
    if (plan.shortOutageStart < audioSeconds)
        std::printf(", outage at %.1f s for %.1f s", plan.shortOutageStart, plan.shortOutageLength);
    if (plan.longOutageLength > 0 && plan.longOutageStart < audioSeconds)
        std::printf(", long outage at %.1f s for %.1f s", plan.longOutageStart, plan.longOutageLength);
    std::printf(")\n");
    std::fflush(stdout);

    LARGE_INTEGER origin;
    QueryPerformanceCounter(&origin);
    cpuSplit.Begin();
    recorder.Start(origin);
    tap.Start(origin);
    if (FAILED(hr = control->Run())) return Fail("IMediaControl::Run", hr);
    // The graph chooses its clock on leaving Stop.
    {
        ComPtr<IMediaFilter> graphFilter;
        ComPtr<IReferenceClock> clock, rendererClock;
        graph->QueryInterface(IID_IMediaFilter, graphFilter.PutVoid());
        if (graphFilter) graphFilter->GetSyncSource(clock.Put());
        renderer->QueryInterface(IID_IReferenceClock, rendererClock.PutVoid());
        ComPtr<IUnknown> a, b;
        if (clock) clock->QueryInterface(IID_IUnknown, a.PutVoid());
        if (rendererClock) rendererClock->QueryInterface(IID_IUnknown, b.PutVoid());
        std::printf("graph clock      %s\n",
                    !a                       ? "none"
                        : a.Get() == b.Get() ? "the renderer's"
                                             : "not the renderer's");
    }

    // The host's receiving thread: pushes each packet when it "arrives".
    std::vector<PushRecord> pushes;
    std::vector<int16_t> accepted;
    pushes.reserve(packets.size());
    accepted.reserve(audio.size());
    std::thread network([&] {
        cpuSplit.AddHostThread(GetCurrentThreadId());
        heard::Pacer pacer(origin);
        for (const Packet& p : packets) {
            pacer.WaitUntil(p.arrivalSeconds);
            ULONG bytes = p.sampleCount * 2;
            const double at = Now(origin);
            push->PushPcm(0, &audio[p.firstSample], &bytes);
            pushes.push_back({at, p.sampleCount, uint32_t(bytes / 2), double(p.firstSample) / kRate});
            accepted.insert(accepted.end(), audio.begin() + p.firstSample,
                            audio.begin() + p.firstSample + bytes / 2);
        }
        cpuSplit.ThreadEnds();
    });
    network.join();
    // Let the backlog play out: through the renderer until its last sample
    // is heard (and a margin, since the sink's monitor lags a little).
    if (tap.HasFile()) {
        if (!tap.WaitUntilHeard(accepted, 0, 10000))
            std::printf("the last pushed audio was not heard within 10 s\n");
        Sleep(500);
    } else {
        Sleep(1000);
    }
    cpuSplit.AddHostThread(tap.FollowerThreadId());
    cpuSplit.End();  // before Stop: the filter's worker ends there
    const double wall = Now(origin);
    control->Stop();
    tap.Stop();

    PcmPacingStatus pacingStatus{};
    pacing->GetPacing(&pacingStatus);
    const StreamReport report = BuildReport(pushes, accepted, recorder, audio.size() - session.plannedSamples,
                                            uint64_t(pacingStatus.droppedSamples));
    std::printf("%s", report.Text(kRate).c_str());
    if (paced) {
        std::printf("pacing           %s, target %ld ms; %ld backlogs cut back, %.3f s dropped\n",
                    pacingStatus.mode == PCM_PACING_ON_CLOCK ? "on the graph's clock"
                                                             : "no graph clock: the default delivery",
                    long(pacingStatus.targetMilliseconds), long(pacingStatus.drops),
                    double(pacingStatus.droppedSamples) / kRate);
    }
    std::printf("CPU              %s\n", cpuSplit.Text(wall).c_str());
    row.filterCpuPercent = cpuSplit.Seconds(heard::ThreadCpu::Group::Filter) / wall * 100;

    // What the sink played, from the session's start: silence until the
    // recording's first sample.
    std::vector<int16_t> heardAudio;
    const heard::Listening& listening = row.listening;
    const bool measured = tap.HasFile() && tap.HasAnchor();
    if (measured) {
        Listen(tap, accepted, pushes, heardAudio, row);
        // The harness starts the recording on a playing sink, before the
        // host, so its first sample tells nothing about this graph's device;
        // what was pushed before that device played shows as "not heard at
        // the start".
        const double recordingStart = tap.EarSeconds(0);
        if (recordingStart > 0)
            std::printf("device started   %.2f s after Run (the sink's first sample)\n", recordingStart);
        else
            std::printf("recording        from %.2f s before Run, on a sink already playing\n",
                        -recordingStart);
        std::printf("%s", listening.Text().c_str());
    } else if (options.audioRenderer) {
        std::printf("no recording of the sink given (--heard): nothing heard is measured\n");
    }

    // The default run keeps the delivered audio too; the paced one its own
    // pushed and heard audio and picture.
    const std::string wavPath = prefix + "delivered.wav", svgPath = prefix + "timeline.svg";
    PcmAudio out;
    out.samples = recorder.Samples();
    if (!paced && !WriteWav(wavPath, out))
        std::fprintf(stderr, "tolvane_host: cannot write %s\n", wavPath.c_str());
    const std::string pushedPath = prefix + "pushed.wav", heardPath = prefix + "heard.wav",
                      pushesPath = prefix + "pushes.tsv";
    WritePushes(pushesPath, pushes);
    out.samples = accepted;
    if (!WriteWav(pushedPath, out))
        std::fprintf(stderr, "tolvane_host: cannot write %s\n", pushedPath.c_str());
    if (measured) {
        out.samples = heardAudio;
        if (!WriteWav(heardPath, out))
            std::fprintf(stderr, "tolvane_host: cannot write %s\n", heardPath.c_str());
    } else {
        DeleteFileA(heardPath.c_str());  // an earlier run's: nothing was heard this time
    }
    TimelineInput picture{&pushes,
                          &recorder,
                          &report,
                          {},
                          double(kRate),
                          measured ? &heardAudio : nullptr,
                          measured ? &listening : nullptr};
    if (measured) picture.deviceStartSeconds = tap.EarSeconds(0);
    if (plan.shortOutageStart < audioSeconds)
        picture.outages.push_back({plan.shortOutageStart, plan.shortOutageLength});
    if (plan.longOutageLength > 0 && plan.longOutageStart < audioSeconds)
        picture.outages.push_back({plan.longOutageStart, plan.longOutageLength});
    if (!WriteTimelineSvg(svgPath, picture))
        std::fprintf(stderr, "tolvane_host: cannot write %s\n", svgPath.c_str());
    std::printf("wrote %s%s%s, %s%s%s and %s\n", paced ? "" : wavPath.c_str(), paced ? "" : ", ",
                pushedPath.c_str(), pushesPath.c_str(), measured ? ", " : "",
                measured ? heardPath.c_str() : "", svgPath.c_str());
    const bool heardSomething = !options.audioRenderer || !measured || listening.alignment.matchedSamples > 0;
    return report.audioMatchesAccepted && report.firstChunkMarked && heardSomething ? 0 : 1;
}

// The floor: the same packets through a plain waveOut host, measured the
// same way. Prints its listener's figures.
void StreamThroughWaveOut(const Session& session, Row& row) {
    std::printf("\n=== the same arrival plan, a plain waveOut host with 4 x 20 ms buffers (the floor)\n");
    heard::RecordingTap tap;
    std::string error;
    if (session.options.recording.empty() || !tap.Open(session.options.recording, error)) {
        std::printf("no recording of the sink: nothing heard is measured %s\n", error.c_str());
        return;
    }
    LARGE_INTEGER origin;
    QueryPerformanceCounter(&origin);
    tap.Start(origin);
    FloorRun run;
    const bool played = PlayThroughWaveOut(session.audio, session.packets, origin, run, error);
    if (played && !tap.WaitUntilHeard(run.written, 0, 10000))
        std::printf("the last audio was not heard within 10 s\n");
    Sleep(500);
    tap.Stop();
    if (!played) {
        std::printf("waveOut: %s\n", error.c_str());
        return;
    }
    if (!tap.HasAnchor()) return;
    std::vector<int16_t> heardAudio;
    Listen(tap, run.written, run.pushes, heardAudio, row);
    std::printf("%s", row.listening.Text().c_str());
}

int Run(const Options& options) {
    std::vector<int16_t> audio;
    if (!options.inputWav.empty()) {
        PcmAudio in;
        std::string error;
        if (!ReadWav(options.inputWav, in, error)) {
            std::fprintf(stderr, "tolvane_host: %s\n", error.c_str());
            return 2;
        }
        if (in.channels != 1 || in.sampleRate != kRate) {
            std::fprintf(stderr, "tolvane_host: %s: %u Hz, %u channels; the filter takes 8000 Hz mono\n",
                         options.inputWav.c_str(), in.sampleRate, in.channels);
            return 2;
        }
        audio = std::move(in.samples);
    } else {
        audio = heard::Sweep(0, uint64_t(options.seconds * kRate));
    }

    ArrivalPlan plan;
    if (!options.longOutage) plan.longOutageLength = 0;
    const std::vector<Packet> packets = PlanArrivals(uint32_t(audio.size()), kRate, plan);
    uint64_t plannedSamples = 0;
    for (const Packet& p : packets) plannedSamples += p.sampleCount;

    Session session{options, audio, packets, plan, plannedSamples};
    ComApartment com;
    if (FAILED(com.hr)) return Fail("CoInitializeEx", com.hr);
    std::vector<Row> rows(2);
    rows[0].mode = "filter, default";
    rows[1].mode = "filter, paced";
    const int status = StreamThroughFilter(session, false, rows[0]);
    if (status != 0 && status != 1) return status;
    std::printf("\n=== the same arrival plan, paced mode (target %d ms)\n", PCM_PACING_DEFAULT_TARGET_MS);
    const int pacedStatus = StreamThroughFilter(session, true, rows[1]);
    if (pacedStatus != 0 && pacedStatus != 1) return pacedStatus;
    if (options.audioRenderer) {
        rows.emplace_back();
        rows.back().mode = "waveOut 4 x 20 ms";
        StreamThroughWaveOut(session, rows.back());
    }
    PrintTable(rows);
    return status | pacedStatus;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;
    return Run(options);
}
