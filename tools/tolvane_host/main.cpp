// tolvane_host: a host program for Tolvane.ax that uses only the public header
// and COM. It creates the "PCM Audio Stream Source" filter by CLSID, adds it to
// an empty graph and renders its pin, so that intelligent connect picks the
// platform's audio renderer (or, with --renderer null, connects it through the
// Sample Grabber to the Null Renderer), and pushes audio with realistic
// network arrival (20 ms packets with jitter, a burst, outages). It writes what
// it pushed, what the pin delivered and what the sink played (recorded by the
// caller, see scripts/main) to WAV files, draws a timeline picture and prints
// figures, those of the ear measured from the pushed and heard files alone.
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

using kit::ComPtr;
using kit::FirstPin;

namespace {

constexpr uint32_t kRate = 8000;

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

struct ComApartment {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComApartment() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};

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

    ComApartment com;
    if (FAILED(com.hr)) return Fail("CoInitializeEx", com.hr);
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
        if (FAILED(hr = heard::RenderToAudio(graph.Get(), sourceOut.Get(), &recorder, audioGraph, error))) {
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

    const StreamReport report = BuildReport(pushes, accepted, recorder, audio.size() - plannedSamples);
    std::printf("%s", report.Text(kRate).c_str());
    std::printf("CPU              %s\n", cpuSplit.Text(wall).c_str());

    // What the sink played, from the session's start: silence until the
    // recording's first sample.
    std::vector<int16_t> heardAudio;
    heard::Listening listening;
    const bool measured = tap.HasFile() && tap.HasAnchor();
    if (measured) {
        heardAudio = tap.ReadFromOrigin();
        std::vector<heard::PushedPacket> packets;
        for (const PushRecord& p : pushes)
            if (p.takenSamples) packets.push_back({p.wallSeconds, p.takenSamples});
        listening = heard::Listen(accepted, packets, heardAudio);
        std::printf("device started   %.2f s after Run (the sink's first sample)\n", tap.EarSeconds(0));
        std::printf("%s", listening.Text().c_str());
    } else if (options.audioRenderer) {
        std::printf("no recording of the sink given (--heard): nothing heard is measured\n");
    }

    const std::string wavPath = options.outputDir + "\\delivered.wav";
    const std::string svgPath = options.outputDir + "\\timeline.svg";
    PcmAudio out;
    out.samples = recorder.Samples();
    if (!WriteWav(wavPath, out)) std::fprintf(stderr, "tolvane_host: cannot write %s\n", wavPath.c_str());
    const std::string pushedPath = options.outputDir + "\\pushed.wav",
                      heardPath = options.outputDir + "\\heard.wav";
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
    std::printf("wrote %s, %s%s%s and %s\n", wavPath.c_str(), pushedPath.c_str(), measured ? ", " : "",
                measured ? heardPath.c_str() : "", svgPath.c_str());
    const bool heardSomething = !options.audioRenderer || !measured || listening.alignment.matchedSamples > 0;
    return report.audioMatchesAccepted && report.firstChunkMarked && heardSomething ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;
    return Run(options);
}
