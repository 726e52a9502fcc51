// tolvane_host: a host program for Tolvane.ax that uses only the public header
// and COM. It creates the "PCM Audio Stream Source" filter by CLSID, adds it to
// an empty graph and renders its pin, so that intelligent connect picks the
// platform's audio renderer (or, with --renderer null, connects it through the
// Sample Grabber to the Null Renderer), and pushes audio as it would arrive
// from a network: by default 20 ms packets with jitter, a burst and outages;
// with --plan, the pushes an arrival plan file lists. It streams that plan
// once per delivery mode named by --modes (the filter's default delivery,
// its paced mode, its adaptive mode), and then through a plain waveOut host
// and a plain DirectSound host as the floors of the path. For each run it
// writes what it pushed (and when), what the pin delivered and what the sink
// played (recorded by the caller, see scripts/main) to files, draws a
// timeline picture and prints figures, those of the ear measured from the
// pushed and heard files alone; at the end one table sets the runs side by
// side, each with its verdict against what is healthy. Main thread, plus one pushing thread per run.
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
#include "counted.h"
#include "delivery_modes.h"
#include "delivery_recorder.h"
#include "dsound_floor.h"
#include "glitch_cause.h"
#include "graph_helpers.h"
#include "host_clock.h"
#include "listening.h"
#include "plan_file.h"
#include "playout.h"
#include "recording_tap.h"
#include "stream_report.h"
#include "test_signal.h"
#include "thread_cpu.h"
#include "timeline_svg.h"
#include "tolvane.h"
#include "verdict.h"
#include "wav_file.h"
#include "waveout_floor.h"

using kit::ComPtr;
using kit::FirstPin;

namespace {

constexpr uint32_t kRate = 8000;
// Lateness beyond the arrivals' usual delay that the paths absorb: packets
// later than this cause the network's glitches.
constexpr double kAllowedLateness = 0.030;
constexpr double kLeast = 1.0;  // seconds of audio a run needs at least
const char* const kDefaultModes = "default,paced,adaptive";

struct Options {
    std::string inputWav, wavShown;  // the file, and its name as the user gave it
    std::string planFile, planShown;
    std::string outputDir = ".";
    std::string recording;  // raw s16le of the sink's monitor, growing while we run
    std::string summary;  // where the closing table goes too
    std::string modeList = kDefaultModes;
    std::vector<DeliveryMode> modes;
    double seconds = 16;
    bool secondsGiven = false;
    bool longOutage = true;
    bool audioRenderer = true;
};

// A bad argument is named in one line, then the usage follows.
bool ParseOptions(int argc, char** argv, Options& o) {
    auto bad = [](const std::string& why) {
        std::fprintf(
            stderr,
            "tolvane_host: %s\n"
            "usage: tolvane_host [--wav INPUT.wav] [--plan PLAN.txt] [--modes LIST] [--out DIR] [--seconds "
            "N]\n"
            "                    [--no-long-outage] [--renderer audio|null] [--heard RECORDING.raw]\n"
            "                    [--summary FILE] [--shown-wav NAME] [--shown-plan NAME]\n"
            "  INPUT.wav must be 16-bit PCM, mono, 8000 Hz; without it the test signal is generated.\n"
            "  PLAN.txt: one push a line, 'SECONDS SAMPLES [LOST]', optionally 'run SECONDS'; without it\n"
            "  20 ms packets with jitter, a burst and outages over N seconds (default 16).\n"
            "  LIST: default, paced[:TARGET], adaptive[:MIN-MAX], comma-separated (default %s).\n"
            "  --renderer audio (default): Render the pin, the platform's audio renderer plays it;\n"
            "  null: Sample Grabber and Null Renderer, nothing is played.\n"
            "  RECORDING.raw: the sink's monitor as raw s16le 8000 Hz mono, recorded while this runs\n"
            "  (default: $SOUND_RECORDING); without it nothing heard is measured.\n"
            "  --summary FILE: the closing table is written there too; --shown-*: names to print.\n",
            why.c_str(), kDefaultModes);
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue = a == "--wav" || a == "--out" || a == "--seconds" || a == "--heard" ||
            a == "--renderer" || a == "--plan" || a == "--modes" || a == "--summary" || a == "--shown-wav" ||
            a == "--shown-plan";
        if (takesValue && i + 1 >= argc) return bad(a + " needs a value");
        if (a == "--wav") o.inputWav = argv[++i];
        else if (a == "--plan") o.planFile = argv[++i];
        else if (a == "--modes") o.modeList = argv[++i];
        else if (a == "--out") o.outputDir = argv[++i];
        else if (a == "--heard") o.recording = argv[++i];
        else if (a == "--summary") o.summary = argv[++i];
        else if (a == "--shown-wav") o.wavShown = argv[++i];
        else if (a == "--shown-plan") o.planShown = argv[++i];
        else if (a == "--no-long-outage") o.longOutage = false;
        else if (a == "--seconds") {
            const std::string v = argv[++i];
            char* end = nullptr;
            o.seconds = std::strtod(v.c_str(), &end);
            o.secondsGiven = true;
            if (v.empty() || *end || !(o.seconds >= kLeast && o.seconds <= 3600))
                return bad("--seconds '" + v + "': a number of seconds from 1 to 3600 is accepted");
        } else if (a == "--renderer") {
            const std::string v = argv[++i];
            if (v != "audio" && v != "null") return bad("--renderer '" + v + "': audio or null is accepted");
            o.audioRenderer = v == "audio";
        } else {
            return bad("unknown argument '" + a + "'");
        }
    }
    std::string error;
    if (!ParseModes(o.modeList, o.modes, error)) return bad(error);
    if (!o.planFile.empty() && (o.secondsGiven || !o.longOutage))
        return bad("--plan gives the pushes: --seconds and --no-long-outage are not accepted with it");
    if (o.recording.empty() && std::getenv("SOUND_RECORDING")) o.recording = std::getenv("SOUND_RECORDING");
    if (o.wavShown.empty()) o.wavShown = o.inputWav;
    if (o.planShown.empty()) o.planShown = o.planFile;
    return true;
}

HRESULT Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "tolvane_host: %s failed (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    return hr;
}

double Now(LARGE_INTEGER origin) { return heard::SecondsSince(origin); }

// The pushes of a run and what they are: the same for every mode.
struct Schedule {
    std::vector<Packet> packets;  // firstSample: place in the sender's audio
    double runAt = 0;  // seconds after the first push (and the origin) when the graph runs
    std::vector<std::pair<double, double>> outages;  // sender's time, length: drawn in the pictures
    std::string text;  // what the plan is, for the output
    bool builtIn = true;  // the healthy ranges are those of the built-in plan
};

// One row of the closing table.
struct Row {
    std::string path;
    using Kind = PathKind;
    Kind kind = Kind::Default;
    bool measured = false;
    heard::Listening listening;
    heard::Playout playout;
    double filterCpuPercent = -1;  // of one core; < 0: no filter in the path
    double filterCut = -1;  // seconds the filter says it cut; < 0: it does not say
    std::string rate;  // the filter's rate correction over the run, when it has one
};

// What every run shares.
struct Session {
    const Options& options;
    const std::vector<int16_t>& audio;
    const Schedule& schedule;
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

// Measures what the sink played against what went in, the same way for
// every run: the bit-exact alignment (fidelity, glitches) and the pieces
// found by cross-correlation (latency, audible events, audio dropped).
// Given what the pin delivered (a filter's run), the events found there too
// are told from those of the renderer and the sound path. `runAt` places it:
// stamps start at Run, seconds after the first push.
void Listen(const heard::RecordingTap& tap, const std::vector<int16_t>& accepted,
            const std::vector<PushRecord>& pushes, std::vector<int16_t>& heardAudio, Row& row,
            const std::vector<int16_t>* delivered = nullptr, double runAt = 0) {
    heardAudio = tap.ReadFromOrigin();
    std::vector<heard::PushedPacket> packets;
    std::vector<heard::ArrivedPacket> arrivals;
    for (const PushRecord& p : pushes) {
        if (p.takenSamples) packets.push_back({p.wallSeconds, p.takenSamples});
        arrivals.push_back({p.wallSeconds, p.sentSeconds, p.offeredSamples});
    }
    row.listening = heard::Listen(accepted, packets, heardAudio);
    row.playout = heard::AnalysePlayout(accepted, packets, arrivals, heardAudio, kAllowedLateness);
    if (delivered)
        heard::MarkDownstream(row.playout, accepted, packets, arrivals, *delivered, runAt, kAllowedLateness);
    row.measured = true;
}

struct ComApartment {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComApartment() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};

// The adaptive mode's status over the run, sampled by the pushing thread.
struct AdaptiveTrace {
    std::vector<std::pair<double, PcmAdaptiveStatus>> samples;
    std::string Range() const {
        if (samples.empty()) return "";
        long lo = samples.front().second.rateCorrectionPpm, hi = lo;
        for (const auto& s : samples)
            lo = std::min(lo, long(s.second.rateCorrectionPpm)),
            hi = std::max(hi, long(s.second.rateCorrectionPpm));
        char buf[64];
        std::snprintf(buf, sizeof buf, "%+.2f..%+.2f %%", lo / 1e4, hi / 1e4);
        return buf;
    }
};

// The adaptive mode's status over the run, one line per look (about every
// 100 ms of pushes), on the pushes' time axis.
void WriteAdaptiveTrace(const std::string& path, const AdaptiveTrace& trace) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "tolvane_host: cannot write %s\n", path.c_str());
        return;
    }
    std::fprintf(f, "seconds\ttarget_ms\tbuffered_ms\tjitter_ms\tlateness_ms\trate_ppm\tshed_ms\tcut_ms\n");
    for (const auto& [at, s] : trace.samples)
        std::fprintf(f, "%.6f\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\n", at, long(s.targetMilliseconds),
                     long(s.bufferedMilliseconds), long(s.jitterMilliseconds), long(s.latenessMilliseconds),
                     long(s.rateCorrectionPpm), long(s.shedByRateMilliseconds), long(s.cutMilliseconds));
    std::fclose(f);
}

// One run through the filter in one delivery mode. Writes the run's files
// (with the mode's prefix) and prints its figures; 0 when what the pin
// delivered was what was pushed (for a mode that does not resample), 1 when
// not (with a line saying so), or a failure's code.
int StreamThroughFilter(const Session& session, const DeliveryMode& mode, Row& row) {
    const Options& options = session.options;
    const std::vector<int16_t>& audio = session.audio;
    const Schedule& schedule = session.schedule;
    const std::vector<Packet>& packets = schedule.packets;
    const std::string prefix = options.outputDir + "\\" + mode.prefix;
    const double planEnd = packets.empty() ? 0 : packets.back().arrivalSeconds;
    // Declared before the graph's objects: the grabber keeps a pointer to it.
    DeliveryRecorder recorder(size_t((planEnd + 30) * kRate));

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
    ComPtr<IPcmAdaptiveDelivery> adaptive;
    source->QueryInterface(IID_IPcmAdaptiveDelivery, adaptive.PutVoid());
    if (mode.kind == DeliveryMode::Kind::Adaptive && !adaptive)
        return Fail("IPcmAdaptiveDelivery (this Tolvane.ax has no adaptive mode)", E_NOINTERFACE);
    if (adaptive && FAILED(hr = adaptive->SetAdaptive(FALSE, 0, 0)))
        return Fail("IPcmAdaptiveDelivery::SetAdaptive", hr);
    if (FAILED(hr = pacing->SetPacing(mode.kind == DeliveryMode::Kind::Paced, mode.target)))
        return Fail("IPcmPacedDelivery::SetPacing", hr);
    if (mode.kind == DeliveryMode::Kind::Adaptive &&
        FAILED(hr = adaptive->SetAdaptive(TRUE, mode.minMs, mode.maxMs)))
        return Fail("IPcmAdaptiveDelivery::SetAdaptive", hr);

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

    std::printf("streaming %.1f s of %s through the graph (%s)\n", double(audio.size()) / kRate,
                options.inputWav.empty() ? "the generated test signal" : options.wavShown.c_str(),
                schedule.text.c_str());
    std::fflush(stdout);

    // Time 0 of every figure and picture: the first push. The graph runs
    // then, or at the plan's run time (pushes before it find the graph
    // stopped).
    // A plan that runs the graph first puts the first push later.
    const LARGE_INTEGER origin = heard::OriginIn(std::max(0.0, -schedule.runAt));
    cpuSplit.Begin();
    recorder.Start(origin);
    tap.Start(origin);

    // The host's receiving thread: pushes each packet when it "arrives".
    std::vector<PushRecord> pushes;
    std::vector<int16_t> accepted;
    AdaptiveTrace trace;
    pushes.reserve(packets.size());
    accepted.reserve(audio.size());
    std::thread network([&] {
        cpuSplit.AddHostThread(GetCurrentThreadId());
        heard::Pacer pacer(origin);
        double sampled = -1;
        for (const Packet& p : packets) {
            pacer.WaitUntil(p.arrivalSeconds);
            ULONG bytes = p.sampleCount * 2;
            const double at = Now(origin);
            push->PushPcm(0, &audio[p.firstSample], &bytes);
            pushes.push_back({at, p.sampleCount, uint32_t(bytes / 2), double(p.firstSample) / kRate});
            accepted.insert(accepted.end(), audio.begin() + p.firstSample,
                            audio.begin() + p.firstSample + bytes / 2);
            if (mode.kind == DeliveryMode::Kind::Adaptive && at >= sampled + 0.1) {
                PcmAdaptiveStatus status{};
                if (SUCCEEDED(adaptive->GetAdaptive(&status))) trace.samples.push_back({at, status});
                sampled = at;
            }
        }
        cpuSplit.ThreadEnds();
    });
    if (schedule.runAt > 0) heard::Pacer(origin).WaitUntil(schedule.runAt);
    if (FAILED(hr = control->Run())) {
        network.join();
        return Fail("IMediaControl::Run", hr);
    }
    network.join();
    // Let the backlog play out: through the renderer until its last sample
    // is heard (and a margin, since the sink's monitor lags a little).
    if (tap.HasFile()) {
        if (!tap.WaitUntilPlayed(accepted, pushes.empty() ? 0 : pushes.back().wallSeconds, 10000))
            std::printf("the last pushed audio was not heard within 10 s\n");
        Sleep(500);
    } else {
        Sleep(1000);
    }
    cpuSplit.AddHostThread(tap.FollowerThreadId());
    cpuSplit.End();  // before Stop: the filter's worker ends there
    const double wall = Now(origin) - std::min(0.0, schedule.runAt);  // since the run began
    // The graph chooses its clock on leaving Stop.
    std::string clockText = "none";
    {
        ComPtr<IMediaFilter> graphFilter;
        ComPtr<IReferenceClock> clock, rendererClock;
        graph->QueryInterface(IID_IMediaFilter, graphFilter.PutVoid());
        if (graphFilter) graphFilter->GetSyncSource(clock.Put());
        renderer->QueryInterface(IID_IReferenceClock, rendererClock.PutVoid());
        ComPtr<IUnknown> a, b;
        if (clock) clock->QueryInterface(IID_IUnknown, a.PutVoid());
        if (rendererClock) rendererClock->QueryInterface(IID_IUnknown, b.PutVoid());
        clockText = !a ? "none" : a.Get() == b.Get() ? "the renderer's" : "not the renderer's";
    }
    control->Stop();
    tap.Stop();
    std::printf("graph clock      %s\n", clockText.c_str());

    PcmPacingStatus pacingStatus{};
    pacing->GetPacing(&pacingStatus);
    PcmAdaptiveStatus adaptiveStatus{};
    if (adaptive) adaptive->GetAdaptive(&adaptiveStatus);
    const bool resamples = mode.kind == DeliveryMode::Kind::Adaptive;
    uint64_t lostInNetwork = 0;
    for (size_t i = 0; i < packets.size(); ++i)
        lostInNetwork += (i + 1 < packets.size() ? packets[i + 1].firstSample : audio.size()) -
            packets[i].firstSample - packets[i].sampleCount;
    lostInNetwork += packets.empty() ? 0 : packets.front().firstSample;
    const uint64_t cutByFilter = mode.kind == DeliveryMode::Kind::Paced
        ? uint64_t(pacingStatus.droppedSamples)
        : resamples ? uint64_t(adaptiveStatus.cutMilliseconds) * 8
                    : 0;
    const StreamReport report =
        BuildReport(pushes, accepted, recorder, lostInNetwork, cutByFilter, resamples);
    std::printf("%s", report.Text(kRate).c_str());
    if (mode.kind == DeliveryMode::Kind::Paced) {
        std::printf("pacing           %s, target %ld ms; %s cut back, %.3f s dropped\n",
                    pacingStatus.mode == PCM_PACING_ON_CLOCK        ? "on the graph's clock"
                        : pacingStatus.mode == PCM_PACING_OWN_CLOCK ? "no graph clock: on the filter's own"
                                                                    : "off",
                    long(pacingStatus.targetMilliseconds),
                    heard::Counted(pacingStatus.drops, "backlog", "backlogs").c_str(),
                    double(pacingStatus.droppedSamples) / kRate);
        row.filterCut = double(pacingStatus.droppedSamples) / kRate;
    }
    if (resamples) {
        const PcmAdaptiveStatus& s = adaptiveStatus;
        std::printf(
            "adaptive         %s, target %ld ms (%ld-%ld), jitter %ld ms, rate correction %s over the run;\n"
            "                 shed %ld ms by rate, %ld ms in silence, stretched %ld ms; %s (%ld ms); "
            "%s (%ld ms)\n",
            s.mode == PCM_ADAPTIVE_ON_CLOCK ? "on the graph's clock" : "on the filter's own clock",
            long(s.targetMilliseconds), long(s.minMilliseconds), long(s.maxMilliseconds),
            long(s.jitterMilliseconds), trace.Range().c_str(), long(s.shedByRateMilliseconds),
            long(s.shedInSilenceMilliseconds), long(s.stretchedByRateMilliseconds),
            heard::Counted(s.cuts, "cut", "cuts").c_str(), long(s.cutMilliseconds),
            heard::Counted(s.underrunSlices, "underrun slice", "underrun slices").c_str(),
            long(s.underrunMilliseconds));
        row.filterCut = s.cutMilliseconds / 1e3;
        row.rate = trace.Range();
    }
    std::printf("CPU              %s\n", cpuSplit.Text(wall).c_str());
    row.filterCpuPercent = cpuSplit.Seconds(heard::ThreadCpu::Group::Filter) / wall * 100;

    // What the sink played, from the session's start: silence until the
    // recording's first sample.
    std::vector<int16_t> heardAudio;
    const bool measured = tap.HasFile() && tap.HasAnchor();
    if (measured) {
        Listen(tap, accepted, pushes, heardAudio, row, &recorder.Samples(), schedule.runAt);
        // The harness starts the recording on a playing sink, before the
        // host, so its first sample tells nothing about this graph's device;
        // what was pushed before that device played shows as "not heard at
        // the start".
        const double recordingStart = tap.EarSeconds(0);
        if (recordingStart > 0)
            std::printf("device started   %.2f s after the first push (the sink's first sample)\n",
                        recordingStart);
        else
            std::printf("recording        from %.2f s before the first push, on a sink already playing\n",
                        -recordingStart);
        std::printf("%s", row.listening.Text(resamples).c_str());
        std::printf("%s", row.playout.Text().c_str());
    } else if (options.audioRenderer) {
        std::printf("no recording of the sink given (--heard): nothing heard is measured\n");
    }

    const std::string wavPath = prefix + "delivered.wav", svgPath = prefix + "timeline.svg";
    PcmAudio out;
    out.samples = recorder.Samples();
    if (!WriteWav(wavPath, out)) std::fprintf(stderr, "tolvane_host: cannot write %s\n", wavPath.c_str());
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
    TimelineInput picture;
    picture.title = "PCM Audio Stream Source, " + mode.label;
    picture.pushes = &pushes;
    picture.recorder = &recorder;
    picture.report = &report;
    picture.outages = schedule.outages;
    picture.runAt = schedule.runAt;
    picture.heard = measured ? &heardAudio : nullptr;
    picture.listening = measured ? &row.listening : nullptr;
    picture.playout = measured ? &row.playout : nullptr;
    if (measured) picture.deviceStartSeconds = tap.EarSeconds(0);
    for (const auto& [at, status] : trace.samples)
        picture.rateCorrection.push_back({at, status.rateCorrectionPpm / 1e4});
    if (!trace.samples.empty()) WriteAdaptiveTrace(prefix + "status.tsv", trace);
    if (!WriteTimelineSvg(svgPath, picture))
        std::fprintf(stderr, "tolvane_host: cannot write %s\n", svgPath.c_str());
    if (!trace.samples.empty()) std::printf("wrote %sstatus.tsv\n", mode.prefix.c_str());
    std::printf("wrote %sdelivered.wav, %spushed.wav, %spushes.tsv%s%s%s and %stimeline.svg\n",
                mode.prefix.c_str(), mode.prefix.c_str(), mode.prefix.c_str(), measured ? ", " : "",
                measured ? mode.prefix.c_str() : "", measured ? "heard.wav" : "", mode.prefix.c_str());
    if (!report.audioMatchesAccepted)
        std::printf("%s: the pin delivered audio that is not the accepted audio in order\n",
                    mode.label.c_str());
    if (!report.firstChunkMarked)
        std::printf("%s: the first sample was not stamped 0 with discontinuity and sync point\n",
                    mode.label.c_str());
    const bool heardSomething = !options.audioRenderer || !measured || row.playout.piecesFound > 0;
    if (!heardSomething) std::printf("%s: nothing of the pushed audio was heard\n", mode.label.c_str());
    return report.audioMatchesAccepted && report.firstChunkMarked && heardSomething ? 0 : 1;
}

// A floor: the same packets through a plain host of the platform's audio
// (waveOut, or DirectSound), measured the same way. Prints its listener's
// figures and draws its picture.
void StreamThroughFloor(const Session& session, Row& row) {
    const bool waveOut = row.kind == Row::Kind::Floor;
    std::printf("\n=== the same arrival plan, %s (a floor)\n",
                waveOut ? "a plain waveOut host with 4 x 20 ms buffers"
                        : "a plain DirectSound host, 40-60 ms ahead in a looping buffer");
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
    const LastHeard lastHeard = [&] {
        return tap.WaitUntilPlayed(run.written, run.pushes.empty() ? 0 : run.pushes.back().wallSeconds, 0);
    };
    const bool played = waveOut
        ? PlayThroughWaveOut(session.audio, session.schedule.packets, origin, lastHeard, run, error)
        : PlayThroughDirectSound(session.audio, session.schedule.packets, origin, lastHeard, run, error);
    if (played && !run.lastHeard)
        std::printf("the last audio was not heard within 10 s\n");
    Sleep(500);
    tap.Stop();
    if (!played) {
        std::printf("%s: %s\n", waveOut ? "waveOut" : "DirectSound", error.c_str());
        return;
    }
    if (!tap.HasAnchor()) return;
    std::vector<int16_t> heardAudio;
    Listen(tap, run.written, run.pushes, heardAudio, row);
    std::printf("%s", row.listening.Text(false).c_str());
    std::printf("%s", row.playout.Text().c_str());
    TimelineInput picture;
    picture.title =
        waveOut ? "waveOut host, 4 x 20 ms buffers (a floor)" : "DirectSound host, 40-60 ms ahead (a floor)";
    picture.pushes = &run.pushes;
    picture.outages = session.schedule.outages;
    picture.heard = &heardAudio;
    picture.listening = &row.listening;
    picture.playout = &row.playout;
    picture.deviceStartSeconds = tap.EarSeconds(0);
    const std::string name = waveOut ? "waveout-timeline.svg" : "dsound-timeline.svg";
    if (WriteTimelineSvg(session.options.outputDir + "\\" + name, picture))
        std::printf("wrote %s\n", name.c_str());
    else std::fprintf(stderr, "tolvane_host: cannot write %s\n", name.c_str());
}

// The closing table: one row per path, the healthy range of each figure
// beside it, and one line per path with its verdict.
std::string Table(const std::vector<Row>& rows, const Schedule& schedule, bool audioRenderer) {
    std::string s;
    char line[1024];
    auto add = [&](const char* format, auto... args) {
        std::snprintf(line, sizeof line, format, args...);
        s += line;
    };
    add("\n=== closing table (%s)\n", schedule.text.c_str());
    add("%-20s %-17s %7s %-15s %6s  %-22s %-16s %9s %-15s %9s\n", "path", "start ms", "median", "p95 ms",
        "found", "events net/rest/down", "dropped s", "fidelity", "rate", "filter CPU");
    std::vector<std::string> paths;
    std::vector<Verdict> verdicts;
    for (const Row& r : rows) {
        const Healthy h = HealthyFor(r.kind);
        const heard::Playout& p = r.playout;
        const bool heard = r.measured && p.piecesFound > 0;
        const double start = heard ? p.Start() : NAN, median = heard ? p.Percentile(0.5) : NAN,
                     p95 = heard ? p.Percentile(0.95) : NAN;
        const double dropped = heard ? p.DroppedBySource() : NAN;
        char cell[4][40], events[40] = "-", drop[32] = "-", fidelity[16] = "-", cpu[16] = "-";
        std::snprintf(cell[0], sizeof cell[0], "%s %s", Ms(start).c_str(),
                      schedule.builtIn ? ("(" + std::to_string(int(h.startMin)) + "-" +
                                          std::to_string(int(h.startMax)) + ")")
                                             .c_str()
                                       : "");
        std::snprintf(cell[1], sizeof cell[1], "%s", Ms(median).c_str());
        std::snprintf(cell[2], sizeof cell[2], "%s %s", Ms(p95).c_str(),
                      schedule.builtIn ? ("(<= " + std::to_string(int(h.p95Max)) + ")").c_str() : "");
        const bool judged = Judged(r.kind, schedule.builtIn);
        if (heard) {
            std::snprintf(events, sizeof events, "%llu / %llu / %llu", (unsigned long long)p.NetworkEvents(),
                          (unsigned long long)p.OtherEvents(), (unsigned long long)p.DownstreamEvents());
            if (judged)
                std::snprintf(events + std::strlen(events), sizeof events - std::strlen(events),
                              " (rest <=%llu)", (unsigned long long)h.otherEventsMax);
            std::snprintf(drop, sizeof drop, "%.3f", dropped);
            if (judged)
                std::snprintf(drop + std::strlen(drop), sizeof drop - std::strlen(drop), " (<=%.2f%s)",
                              h.droppedMax, r.kind == Row::Kind::Adaptive ? "+cut" : "");
            if (r.kind == Row::Kind::Adaptive) std::snprintf(fidelity, sizeof fidelity, "resampled");
            else std::snprintf(fidelity, sizeof fidelity, "%.2f %%", r.listening.alignment.Fidelity() * 100);
        }
        if (r.filterCpuPercent >= 0) std::snprintf(cpu, sizeof cpu, "%.2f %%", r.filterCpuPercent);
        char found[16] = "-";
        if (heard)
            std::snprintf(found, sizeof found, "%.0f %%",
                          100.0 * double(p.piecesFound) / double(p.pieces.size()));
        add("%-20s %-17s %7s %-15s %6s  %-22s %-16s %9s %-15s %9s\n", r.path.c_str(), cell[0], cell[1],
            cell[2], found, events, drop, fidelity, r.rate.empty() ? "-" : r.rate.c_str(), cpu);

        PathFigures figures;
        figures.kind = r.kind;
        figures.heard = heard;
        if (heard) {
            figures.start = start;
            figures.p95 = p95;
            figures.otherEvents = p.OtherEvents();
            figures.dropped = dropped;
        }
        figures.filterCut = r.filterCut;
        verdicts.push_back(Judge(figures, schedule.builtIn, audioRenderer));
        paths.push_back(r.path);
    }
    if (!audioRenderer)
        add("push-to-ear, events, dropped, fidelity: '-', since with --renderer null nothing is played or "
            "heard\n");
    add("start, median, p95: push to ear, from the push to the sink playing it (start: the pieces\n"
        "  pushed in the first second); in brackets what is healthy%s;\n"
        "events: steps or silences over 3 ms between pieces heard one after the other; net = near a\n"
        "  packet that came more than %.0f ms late or was lost; down = downstream: not in what the\n"
        "  pin delivered (the renderer's or the sound path's), neither net nor rest;\n"
        "found: the 20 ms pieces of the pushed audio found in the recording (cut audio is not);\n"
        "dropped: pushed audio left out at the events (cut, or replaced by silence), but downstream;\n"
        "  for the adaptive mode healthy only as far as it cut beyond its greatest target (counted);\n"
        "fidelity: pushed samples heard bit-exact (not for the adaptive mode, which resamples);\n"
        "rate: the filter's rate correction over the run; filter CPU: its own threads, of one core\n",
        schedule.builtIn ? " on this plan" : " on any plan", kAllowedLateness * 1e3);
    for (size_t i = 0; i < verdicts.size(); ++i)
        add("verdict  %s: %s\n", paths[i].c_str(), verdicts[i].text.c_str());
    add("overall  %s\n", Overall(paths, verdicts).c_str());
    return s;
}

// The built-in plan over `audio`: 20 ms packets with jitter, a burst and
// outages (arrival_schedule.h).
Schedule BuiltInSchedule(size_t samples, bool longOutage) {
    ArrivalPlan plan;
    if (!longOutage) plan.longOutageLength = 0;
    Schedule s;
    s.packets = PlanArrivals(uint32_t(samples), kRate, plan);
    const double seconds = double(samples) / kRate;
    char text[200];
    std::snprintf(text, sizeof text, "arrival plan: 20 ms packets, %.0f ms jitter", plan.jitterSeconds * 1e3);
    s.text = text;
    if (plan.burstStart < seconds) {
        std::snprintf(text, sizeof text, ", burst at %.1f s", plan.burstStart);
        s.text += text;
    }
    if (plan.shortOutageStart < seconds) {
        std::snprintf(text, sizeof text, ", outage at %.1f s for %.1f s", plan.shortOutageStart,
                      plan.shortOutageLength);
        s.text += text;
        s.outages.push_back({plan.shortOutageStart, plan.shortOutageLength});
    }
    if (plan.longOutageLength > 0 && plan.longOutageStart < seconds) {
        std::snprintf(text, sizeof text, ", long outage at %.1f s for %.1f s", plan.longOutageStart,
                      plan.longOutageLength);
        s.text += text;
        s.outages.push_back({plan.longOutageStart, plan.longOutageLength});
    }
    return s;
}

int Run(const Options& options) {
    std::vector<int16_t> audio;
    PlanFile planFile;
    std::string error;
    if (!options.planFile.empty() && !ReadPlanFile(options.planFile, planFile, error)) {
        std::fprintf(stderr, "tolvane_host: --plan %s\n", error.c_str());
        return 2;
    }
    if (!options.inputWav.empty()) {
        PcmAudio in;
        if (!ReadWav(options.inputWav, in, error)) {
            std::fprintf(stderr, "tolvane_host: --wav %s\n", error.c_str());
            return 2;
        }
        if (in.channels != 1 || in.sampleRate != kRate) {
            std::fprintf(stderr,
                         "tolvane_host: --wav %s: %u Hz, %u channels; the filter takes 8000 Hz mono\n",
                         options.wavShown.c_str(), in.sampleRate, in.channels);
            return 2;
        }
        if (in.samples.size() < kLeast * kRate) {
            std::fprintf(stderr, "tolvane_host: --wav %s: holds %.3f s; at least %.0f s is accepted\n",
                         options.wavShown.c_str(), double(in.samples.size()) / kRate, kLeast);
            return 2;
        }
        audio = std::move(in.samples);
    }
    Schedule schedule;
    if (!options.planFile.empty()) {
        if (!options.inputWav.empty() && audio.size() < planFile.senderSamples) {
            std::fprintf(stderr, "tolvane_host: --wav %s holds %.3f s; --plan %s needs %.3f s\n",
                         options.wavShown.c_str(), double(audio.size()) / kRate, options.planShown.c_str(),
                         double(planFile.senderSamples) / kRate);
            return 2;
        }
        if (options.inputWav.empty()) audio = heard::Sweep(0, planFile.senderSamples);
        schedule.packets = planFile.packets;
        schedule.runAt = planFile.runAt;
        schedule.builtIn = false;
        schedule.text =
            "arrival plan " + options.planShown + ", " + std::to_string(planFile.packets.size()) + " pushes";
        if (planFile.runAt != 0) {
            char t[64];
            std::snprintf(t, sizeof t, ", Run at %.2f s", planFile.runAt);
            schedule.text += t;
        }
    } else {
        if (options.inputWav.empty()) audio = heard::Sweep(0, uint64_t(options.seconds * kRate));
        schedule = BuiltInSchedule(audio.size(), options.longOutage);
    }

    Session session{options, audio, schedule};
    ComApartment com;
    if (FAILED(com.hr)) return Fail("CoInitializeEx", com.hr);
    std::vector<Row> rows;
    int status = 0;
    for (size_t i = 0; i < options.modes.size(); ++i) {
        const DeliveryMode& mode = options.modes[i];
        rows.emplace_back();
        rows.back().path = "filter, " + mode.label;
        rows.back().kind = mode.kind == DeliveryMode::Kind::Paced ? Row::Kind::Paced
            : mode.kind == DeliveryMode::Kind::Adaptive           ? Row::Kind::Adaptive
                                                                  : Row::Kind::Default;
        std::printf("%s=== %s\n", i ? "\n" : "", rows.back().path.c_str());
        const int result = StreamThroughFilter(session, mode, rows.back());
        if (result != 0 && result != 1) return result;
        status |= result;
    }
    if (options.audioRenderer) {
        rows.emplace_back();
        rows.back().path = "waveOut 4 x 20 ms";
        rows.back().kind = Row::Kind::Floor;
        StreamThroughFloor(session, rows.back());
        rows.emplace_back();
        rows.back().path = "DirectSound 40-60 ms";
        rows.back().kind = Row::Kind::DirectSoundFloor;
        StreamThroughFloor(session, rows.back());
    }
    const std::string table = Table(rows, schedule, options.audioRenderer);
    std::printf("%s", table.c_str());
    if (!options.summary.empty()) {
        if (FILE* f = std::fopen(options.summary.c_str(), "w")) {
            std::fputs(table.c_str(), f);
            std::fclose(f);
        }
    }
    if (status)
        std::printf("tolvane_host: exit status 1: a run's delivery was not as designed (lines above)\n");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;
    return Run(options);
}
