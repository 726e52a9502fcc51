// tolvane_host: a host program for Tolvane.ax that uses only the public header
// and COM. It creates the "PCM Audio Stream Source" filter by CLSID, builds a
// graph to the Null Renderer through the Sample Grabber, and pushes audio with
// realistic network arrival (20 ms packets with jitter, a burst, outages).
// It writes what the pin delivered to a WAV file, draws a timeline picture and
// prints a summary.
#include <windows.h>
#include <dshow.h>
#include <initguid.h>
#include <qedit.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "arrival_schedule.h"
#include "com_ptr.h"
#include "delivery_recorder.h"
#include "graph_helpers.h"
#include "stream_report.h"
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
    double seconds = 16;
    bool longOutage = true;
};

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--wav" && i + 1 < argc) o.inputWav = argv[++i];
        else if (a == "--out" && i + 1 < argc) o.outputDir = argv[++i];
        else if (a == "--seconds" && i + 1 < argc) o.seconds = std::atof(argv[++i]);
        else if (a == "--no-long-outage") o.longOutage = false;
        else {
            std::fprintf(stderr,
                         "usage: tolvane_host [--wav INPUT.wav] [--out DIR] [--seconds N] [--no-long-outage]\n"
                         "  INPUT.wav must be 16-bit PCM, mono, 8000 Hz; without it a tone is generated.\n");
            return false;
        }
    }
    return o.seconds > 0;
}

// A two-tone signal that never sits exactly at 0, so that the pin's inserted
// silence can be told apart from the audio.
std::vector<int16_t> MakeTone(double seconds) {
    std::vector<int16_t> pcm(size_t(seconds * kRate));
    const double pi = 3.14159265358979323846;
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = double(i) / kRate;
        int v = int(std::lround(6000 * std::sin(2 * pi * 440 * t) + 3000 * std::sin(2 * pi * 660 * t)));
        pcm[i] = int16_t(v == 0 ? 1 : v);
    }
    return pcm;
}

HRESULT Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "tolvane_host: %s failed (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    return hr;
}

double Now(LARGE_INTEGER origin) {
    LARGE_INTEGER now, f;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&f);
    return double(now.QuadPart - origin.QuadPart) / double(f.QuadPart);
}

void SleepUntil(LARGE_INTEGER origin, double seconds) {
    for (;;) {
        const double left = seconds - Now(origin);
        if (left <= 0) return;
        Sleep(left > 0.002 ? DWORD(left * 1000) - 1 : 0);
    }
}

struct ComApartment {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComApartment() { if (SUCCEEDED(hr)) CoUninitialize(); }
};

int Run(const Options& options) {
    std::vector<int16_t> audio;
    if (!options.inputWav.empty()) {
        PcmAudio in;
        std::string error;
        if (!ReadWav(options.inputWav, in, error)) { std::fprintf(stderr, "tolvane_host: %s\n", error.c_str()); return 2; }
        if (in.channels != 1 || in.sampleRate != kRate) {
            std::fprintf(stderr, "tolvane_host: %s is %u Hz, %u channels; the filter takes 8000 Hz mono\n",
                         options.inputWav.c_str(), in.sampleRate, in.channels);
            return 2;
        }
        audio = std::move(in.samples);
    } else {
        audio = MakeTone(options.seconds);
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

    ComPtr<IBaseFilter> source, grabberFilter, renderer;
    HRESULT hr = CoCreateInstance(CLSID_PcmSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.PutVoid());
    if (FAILED(hr)) return Fail("creating the PCM source filter (is Tolvane.ax registered?)", hr);
    ComPtr<IPcmStreamPush> push;
    if (FAILED(hr = source->QueryInterface(IID_IPcmStreamPush, push.PutVoid()))) return Fail("IPcmStreamPush", hr);

    ComPtr<IGraphBuilder> graph;
    if (FAILED(hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid())))
        return Fail("creating the filter graph", hr);
    if (FAILED(hr = CoCreateInstance(kit::kSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     grabberFilter.PutVoid())))
        return Fail("creating the Sample Grabber", hr);
    if (FAILED(hr = CoCreateInstance(kit::kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.PutVoid())))
        return Fail("creating the Null Renderer", hr);
    if (FAILED(hr = graph->AddFilter(source.Get(), L"PCM source"))) return Fail("adding the source", hr);
    if (FAILED(hr = graph->AddFilter(grabberFilter.Get(), L"Grabber"))) return Fail("adding the grabber", hr);
    if (FAILED(hr = graph->AddFilter(renderer.Get(), L"Renderer"))) return Fail("adding the renderer", hr);

    ComPtr<ISampleGrabber> grabber;
    if (FAILED(hr = grabberFilter->QueryInterface(IID_ISampleGrabber, grabber.PutVoid()))) return Fail("ISampleGrabber", hr);
    grabber->SetBufferSamples(FALSE);
    grabber->SetOneShot(FALSE);
    if (FAILED(hr = grabber->SetCallback(&recorder, 0))) return Fail("ISampleGrabber::SetCallback", hr);

    ComPtr<IPin> sourceOut = FirstPin(source.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> grabberIn = FirstPin(grabberFilter.Get(), PINDIR_INPUT);
    ComPtr<IPin> grabberOut = FirstPin(grabberFilter.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> rendererIn = FirstPin(renderer.Get(), PINDIR_INPUT);
    if (!sourceOut || !grabberIn || !grabberOut || !rendererIn) return Fail("finding the pins", E_FAIL);
    if (FAILED(hr = graph->ConnectDirect(sourceOut.Get(), grabberIn.Get(), nullptr))) return Fail("connecting source to grabber", hr);
    if (FAILED(hr = graph->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr))) return Fail("connecting grabber to renderer", hr);

    ComPtr<IMediaControl> control;
    if (FAILED(hr = graph->QueryInterface(IID_IMediaControl, control.PutVoid()))) return Fail("IMediaControl", hr);

    std::printf("streaming %.1f s of %s through the graph (arrival plan: 20 ms packets, %.0f ms jitter, burst at %.1f s, "
                "outage at %.1f s for %.1f s",
                double(audio.size()) / kRate, options.inputWav.empty() ? "a generated tone" : options.inputWav.c_str(),
                plan.jitterSeconds * 1e3, plan.burstStart, plan.shortOutageStart, plan.shortOutageLength);
    if (plan.longOutageLength > 0)
        std::printf(", long outage at %.1f s for %.1f s", plan.longOutageStart, plan.longOutageLength);
    std::printf(")\n");
    std::fflush(stdout);

    LARGE_INTEGER origin;
    QueryPerformanceCounter(&origin);
    recorder.Start(origin);
    if (FAILED(hr = control->Run())) return Fail("IMediaControl::Run", hr);

    // The host's receiving thread: pushes each packet when it "arrives".
    std::vector<PushRecord> pushes;
    std::vector<int16_t> accepted;
    pushes.reserve(packets.size());
    accepted.reserve(audio.size());
    std::thread network([&] {
        for (const Packet& p : packets) {
            SleepUntil(origin, p.arrivalSeconds);
            ULONG bytes = p.sampleCount * 2;
            const double at = Now(origin);
            push->PushPcm(0, &audio[p.firstSample], &bytes);
            pushes.push_back({at, p.sampleCount, uint32_t(bytes / 2)});
            accepted.insert(accepted.end(), audio.begin() + p.firstSample, audio.begin() + p.firstSample + bytes / 2);
        }
    });
    network.join();
    SleepUntil(origin, Now(origin) + 1.0);  // let the backlog play out
    control->Stop();

    const StreamReport report = BuildReport(pushes, accepted, recorder, audio.size() - plannedSamples);
    std::printf("%s", report.Text(kRate).c_str());

    const std::string wavPath = options.outputDir + "\\delivered.wav";
    const std::string svgPath = options.outputDir + "\\timeline.svg";
    PcmAudio out;
    out.samples = recorder.Samples();
    if (!WriteWav(wavPath, out)) std::fprintf(stderr, "tolvane_host: cannot write %s\n", wavPath.c_str());
    TimelineInput picture{&pushes, &recorder, &report, {}, double(kRate)};
    picture.outages.push_back({plan.shortOutageStart, plan.shortOutageLength});
    if (plan.longOutageLength > 0) picture.outages.push_back({plan.longOutageStart, plan.longOutageLength});
    if (!WriteTimelineSvg(svgPath, picture)) std::fprintf(stderr, "tolvane_host: cannot write %s\n", svgPath.c_str());
    std::printf("wrote %s and %s\n", wavPath.c_str(), svgPath.c_str());
    return report.audioMatchesAccepted && report.firstChunkMarked ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;
    return Run(options);
}
