#include "timeline_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr double kWidth = 1200, kLeft = 80, kRight = 20, kPanel = 150, kGap = 40, kTop = 52;

struct Svg {
    std::string text;
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

void Svg::Add(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    text += buf;
}

// Red: the filter's own; orange: a late or lost packet's; grey: downstream.
const char* EventColour(const heard::AudibleEvent& e) {
    return e.downstream ? "#999" : e.network ? "#e80" : "#d00";
}

}  // namespace

namespace {

// Which audio sample (index into the accepted audio) follows each outage:
// the first one sent after its start.
std::vector<uint64_t> SamplesAfterOutages(const TimelineInput& in) {
    std::vector<uint64_t> after;
    for (const auto& o : in.outages) {
        uint64_t taken = 0;
        for (const auto& p : *in.pushes)
            if (p.sentSeconds < o.first) taken += p.takenSamples;
        after.push_back(taken);
    }
    return after;
}

// Recorded position just after the last heard sample before `sample`, and
// of the first heard sample from `sample` on; false when either is missing.
bool HeardAround(const heard::Alignment& a, uint64_t sample, double& before, double& after) {
    bool haveBefore = false, haveAfter = false;
    for (const heard::Span& s : a.spans) {
        if (s.pushed < sample) {
            before = double(s.heard + std::min(s.count, sample - s.pushed));
            haveBefore = true;
        }
        if (s.pushed + s.count > sample) {
            after = double(s.heard + (sample > s.pushed ? sample - s.pushed : 0));
            haveAfter = true;
            break;
        }
    }
    return haveBefore && haveAfter;
}

}  // namespace

bool WriteTimelineSvg(const std::string& path, const TimelineInput& in) {
    static const std::vector<DeliveredChunk> kNoChunks;
    const auto& chunks = in.recorder ? in.recorder->Chunks() : kNoChunks;
    double end = 1;
    for (const auto& p : *in.pushes) end = std::max(end, p.wallSeconds);
    if (!chunks.empty()) end = std::max(end, chunks.back().wallSeconds);
    if (in.heard) end = std::max(end, double(in.heard->size()) / in.sampleRate);
    end = std::ceil(end);
    // Pushed audio never heard at the start: from the pieces found when they
    // are there (they also find resampled audio), else from the alignment.
    const uint64_t lostAtStart = in.playout ? uint64_t(in.playout->notHeardAtStart * in.sampleRate + 0.5)
        : in.listening                      ? in.listening->lostAtStart
                                            : 0;

    enum class Lane { Arrivals, Ring, Delivered, Rate, Latency, Heard };
    std::vector<Lane> lanes{Lane::Arrivals};
    if (in.recorder && in.report) lanes.insert(lanes.end(), {Lane::Ring, Lane::Delivered});
    if (!in.rateCorrection.empty()) lanes.push_back(Lane::Rate);
    if (in.playout) lanes.push_back(Lane::Latency);
    if (in.heard) lanes.push_back(Lane::Heard);
    auto index = [&](Lane l) { return int(std::find(lanes.begin(), lanes.end(), l) - lanes.begin()); };
    auto has = [&](Lane l) { return std::find(lanes.begin(), lanes.end(), l) != lanes.end(); };
    const int panels = int(lanes.size());

    const double plotWidth = kWidth - kLeft - kRight;
    auto x = [&](double t) { return kLeft + plotWidth * std::max(0.0, t) / end; };
    const double height = kTop + panels * kPanel + (panels - 1) * kGap + 58;
    auto laneTop = [&](Lane lane) { return kTop + index(lane) * (kPanel + kGap); };

    Svg s;
    s.Add("<svg xmlns='http://www.w3.org/2000/svg' width='%.0f' height='%.0f' font-family='sans-serif' "
          "font-size='12'>\n",
          kWidth, height);
    s.Add("<defs><pattern id='unheard' width='6' height='6' patternUnits='userSpaceOnUse' "
          "patternTransform='rotate(45)'><rect width='6' height='6' fill='#efe4f7'/>"
          "<line x1='0' y1='0' x2='0' y2='6' stroke='#b58fd3' stroke-width='2'/></pattern></defs>\n");
    s.Add("<rect width='100%%' height='100%%' fill='white'/>\n");
    s.text += "<text x='" + std::to_string(int(kLeft)) + "' y='22' font-size='15'>" + in.title +
        ": arrivals" + (has(Lane::Ring) ? ", ring level, delivered audio" : "") +
        (in.playout ? ", push-to-ear latency" : "") + (in.heard ? ", heard audio" : "") + "</text>\n";

    auto title = [&](Lane l) -> const char* {
        switch (l) {
            case Lane::Arrivals:
                return "arrivals: how late each packet came (green: taken, red: refused; pink: packets lost "
                       "in the "
                       "network)";
            case Lane::Ring:
                return "ring level: pushed less delivered and cut, or the adaptive mode's own count "
                       "(samples; dashed: 400)";
            case Lane::Delivered:
                return "delivered, by time stamp (blue: audio peak, violet: never heard, grey: prebuffer, "
                       "orange: "
                       "underrun slice; pink: where the lost audio was)";
            case Lane::Rate:
                return "rate correction the filter reports (per cent; above 0: ring audio played faster than "
                       "real "
                       "time)";
            case Lane::Latency:
                return "push to ear of each 20 ms piece heard, by its push time (ms; marks: audible events, "
                       "red: not near a late or lost packet, orange: near one, grey: downstream, not in what "
                       "the pin delivered)";
            case Lane::Heard:
                return "heard, by the time the sink played it (blue: pushed audio, grey: silence; events: "
                       "red not the network's, orange the network's, grey downstream; pink: where the lost "
                       "audio was)";
        }
        return "";
    };
    for (Lane lane : lanes) {
        const double top = laneTop(lane);
        s.Add("<rect x='%.0f' y='%.0f' width='%.0f' height='%.0f' fill='#fafafa' stroke='#ccc'/>\n", kLeft,
              top, plotWidth, kPanel);
        s.Add("<text x='%.0f' y='%.0f' fill='#333'>%s</text>\n", kLeft, top - 6, title(lane));
        for (int second = 0; second <= int(end); ++second) {
            s.Add("<line x1='%.1f' x2='%.1f' y1='%.0f' y2='%.0f' stroke='#e4e4e4'/>\n", x(second), x(second),
                  top, top + kPanel);
        }
    }
    // At least 2 pixels: lost audio that a backlog covered still shows where
    // it fell.
    auto band = [&](Lane lane, double t0, double t1, const char* fill) {
        s.Add("<rect x='%.1f' y='%.0f' width='%.1f' height='%.0f' fill='%s'/>\n", x(t0), laneTop(lane),
              std::max(2.0, x(t1) - x(t0)), kPanel, fill);
    };
    // Lost in the network: at send time where lanes run on arrival; in the
    // delivered and heard lanes, between the audio on either side of it.
    const std::vector<uint64_t> afterOutage = SamplesAfterOutages(in);
    for (size_t i = 0; i < in.outages.size(); ++i) {
        const auto& o = in.outages[i];
        band(Lane::Arrivals, o.first, o.first + o.second, "#fde2e2");
        if (has(Lane::Ring)) band(Lane::Ring, o.first, o.first + o.second, "#fde2e2");
        if (has(Lane::Latency)) band(Lane::Latency, o.first, o.first + o.second, "#fde2e2");
        uint64_t audio = 0;
        double before = -1, after = -1;
        for (size_t k = 0; k < chunks.size(); ++k) {
            if (in.report->kinds[k] != ChunkKind::Audio) continue;
            const uint64_t next = audio + chunks[k].sampleCount;
            if (next <= afterOutage[i]) before = double(chunks[k].stop) / 1e7;
            if (next > afterOutage[i] && after < 0) after = double(chunks[k].start) / 1e7;
            audio = next;
        }
        if (has(Lane::Delivered) && before >= 0 && after >= 0)
            band(Lane::Delivered, before, after, "#fde2e2");
        double h0, h1;
        if (in.heard && in.listening && HeardAround(in.listening->alignment, afterOutage[i], h0, h1))
            band(Lane::Heard, h0 / in.sampleRate, h1 / in.sampleRate, "#fde2e2");
    }
    const double bottom = kTop + panels * kPanel + (panels - 1) * kGap;
    for (int second = 0; second <= int(end); ++second) {
        s.Add("<text x='%.1f' y='%.0f' text-anchor='middle'>%ds</text>\n", x(second), bottom + 16, second);
    }
    char zero[200];
    std::snprintf(zero, sizeof zero,
                  "time 0: the first push; the graph ran %s%s (delivered audio is placed by its time stamps, "
                  "whose 0 is Run)",
                  in.runAt != 0 ? "at " : "",
                  in.runAt != 0 ? (std::to_string(in.runAt).substr(0, in.runAt < 0 ? 5 : 4) + " s").c_str()
                                : "then");
    if (!has(Lane::Ring)) std::snprintf(zero, sizeof zero, "time 0: the first push");
    s.Add("<text x='%.0f' y='%.0f' fill='#333'>%s</text>\n", kLeft, bottom + 36, zero);
    if (in.runAt > 0)
        for (Lane lane : lanes)
            s.Add("<line x1='%.1f' x2='%.1f' y1='%.0f' y2='%.0f' stroke='#393' stroke-dasharray='6 3'/>\n",
                  x(in.runAt), x(in.runAt), laneTop(lane), laneTop(lane) + kPanel);

    // Arrivals: one stroke per push, its height how long after its send time
    // it came, on a scale in ms; pushes that came together are counted.
    {
        const double top = kTop, base = top + kPanel;
        double maxLate = 0.05;
        for (const auto& p : *in.pushes) maxLate = std::max(maxLate, p.wallSeconds - p.sentSeconds);
        const double step = maxLate > 0.5 ? 0.2 : 0.1;
        maxLate = std::ceil(maxLate / step) * step;
        auto y = [&](double late) { return base - (kPanel - 20) * std::max(0.0, late) / maxLate; };
        for (double v = 0; v <= maxLate + 1e-9; v += step) {
            s.Add("<line x1='%.0f' x2='%.0f' y1='%.1f' y2='%.1f' stroke='#eee'/>\n", kLeft, kLeft + plotWidth,
                  y(v), y(v));
            s.Add("<text x='%.0f' y='%.1f' text-anchor='end'>%.0f ms</text>\n", kLeft - 4, y(v) + 4, v * 1e3);
        }
        const auto& pushes = *in.pushes;
        for (size_t i = 0; i < pushes.size(); ++i) {
            const auto& p = pushes[i];
            s.Add("<line x1='%.2f' x2='%.2f' y1='%.1f' y2='%.1f' stroke='%s'/>\n", x(p.wallSeconds),
                  x(p.wallSeconds), base, std::min(base - 1, y(p.wallSeconds - p.sentSeconds)),
                  p.takenSamples < p.offeredSamples ? "#d00" : "#2a6");
            size_t together = i;
            while (together + 1 < pushes.size() && pushes[together + 1].wallSeconds - p.wallSeconds < 0.003)
                ++together;
            if (together - i + 1 >= 3) {
                s.Add("<text x='%.1f' y='%.1f' fill='#2a6'>%u packets at once</text>\n", x(p.wallSeconds) + 4,
                      top + 14, unsigned(together - i + 1));
                i = together;
            }
        }
    }
    // Ring level.
    if (has(Lane::Ring)) {
        const double top = laneTop(Lane::Ring), base = top + kPanel;
        int64_t maxLevel = 800;
        for (const auto& l : in.report->ringLevel) maxLevel = std::max(maxLevel, l.samples);
        auto y = [&](double v) { return base - (kPanel - 10) * v / double(maxLevel); };
        std::string points;
        char buf[64];
        double last = 0;
        for (const auto& l : in.report->ringLevel) {
            std::snprintf(buf, sizeof buf, "%.2f,%.1f %.2f,%.1f ", x(l.seconds), y(last), x(l.seconds),
                          y(double(l.samples)));
            points += buf;
            last = double(l.samples);
        }
        s.text += "<polyline fill='none' stroke='#36c' points='" + points + "'/>\n";
        s.Add("<line x1='%.0f' x2='%.0f' y1='%.1f' y2='%.1f' stroke='#999' stroke-dasharray='4 3'/>\n", kLeft,
              kLeft + plotWidth, y(400), y(400));
        s.Add("<text x='%.0f' y='%.1f' text-anchor='end'>%lld</text>\n", kLeft - 4, y(double(maxLevel)) + 4,
              (long long)maxLevel);
        s.Add("<text x='%.0f' y='%.1f' text-anchor='end'>0</text>\n", kLeft - 4, base);
    }
    // Delivered chunks, placed by their stream time stamps. Underrun slices
    // go on top, a few pixels wide: a 5 ms slice is less than a pixel.
    if (has(Lane::Delivered)) {
        const auto& samples = in.recorder->Samples();
        const double top = laneTop(Lane::Delivered), mid = top + kPanel / 2;
        uint64_t audio = 0;
        for (size_t i = 0; i < chunks.size(); ++i) {
            const DeliveredChunk& c = chunks[i];
            const double t0 = double(c.start) / 1e7, t1 = double(c.stop) / 1e7;
            const double w = std::max(0.5, x(t1) - x(t0));
            switch (in.report->kinds[i]) {
                case ChunkKind::Prebuffer:
                    s.Add("<rect x='%.2f' y='%.1f' width='%.2f' height='8' fill='#aaa'/>\n", x(t0), mid - 4,
                          w);
                    break;
                case ChunkKind::Underrun: break;
                case ChunkKind::Audio: {
                    int peak = 0;
                    for (uint32_t k = 0; k < c.sampleCount; ++k)
                        peak = std::max(peak, std::abs(int(samples[c.firstSample + k])));
                    const double h = std::max(2.0, (kPanel - 10) * peak / 32768.0);
                    s.Add("<rect x='%.2f' y='%.1f' width='%.2f' height='%.1f' fill='%s'/>\n", x(t0),
                          mid - h / 2, w, h, audio < lostAtStart ? "#a6c" : "#36c");
                    audio += c.sampleCount;
                    break;
                }
            }
        }
        for (size_t i = 0; i < chunks.size(); ++i)
            if (in.report->kinds[i] == ChunkKind::Underrun)
                s.Add("<rect x='%.2f' y='%.1f' width='%.2f' height='40' fill='#f90'/>\n",
                      x(double(chunks[i].start) / 1e7) - 1, mid - 20,
                      std::max(3.0, x(double(chunks[i].stop) / 1e7) - x(double(chunks[i].start) / 1e7)));
    }
    // Rate correction: a step line on a scale symmetric about 0.
    if (has(Lane::Rate)) {
        const double top = laneTop(Lane::Rate), mid = top + kPanel / 2;
        double most = 0.5;
        for (const auto& r : in.rateCorrection) most = std::max(most, std::fabs(r.second));
        most = std::ceil(most * 2) / 2;
        auto y = [&](double v) { return mid - (kPanel / 2 - 8) * v / most; };
        for (double v : {-most, 0.0, most}) {
            s.Add("<line x1='%.0f' x2='%.0f' y1='%.1f' y2='%.1f' stroke='%s'/>\n", kLeft, kLeft + plotWidth,
                  y(v), y(v), v == 0 ? "#bbb" : "#eee");
            s.Add("<text x='%.0f' y='%.1f' text-anchor='end'>%+.1f %%</text>\n", kLeft - 4, y(v) + 4, v);
        }
        std::string points;
        char buf[64];
        double last = in.rateCorrection.front().second;
        for (const auto& r : in.rateCorrection) {
            std::snprintf(buf, sizeof buf, "%.2f,%.1f %.2f,%.1f ", x(r.first), y(last), x(r.first),
                          y(r.second));
            points += buf;
            last = r.second;
        }
        s.text += "<polyline fill='none' stroke='#2a2' points='" + points + "'/>\n";
    }
    // Push-to-ear latency: a dot per piece heard, on a scale from 0.
    if (has(Lane::Latency)) {
        const double top = laneTop(Lane::Latency), base = top + kPanel;
        double maxLatency = 0.05;
        for (const auto& p : in.playout->pieces)
            if (p.found) maxLatency = std::max(maxLatency, p.Latency());
        const double step = maxLatency > 1.0 ? 0.5 : maxLatency > 0.4 ? 0.2 : maxLatency > 0.2 ? 0.1 : 0.05;
        maxLatency = std::ceil(maxLatency / step) * step;
        auto y = [&](double v) { return base - (kPanel - 10) * std::clamp(v, 0.0, maxLatency) / maxLatency; };
        for (double v = 0; v <= maxLatency + 1e-9; v += step) {
            s.Add("<line x1='%.0f' x2='%.0f' y1='%.1f' y2='%.1f' stroke='#eee'/>\n", kLeft, kLeft + plotWidth,
                  y(v), y(v));
            s.Add("<text x='%.0f' y='%.1f' text-anchor='end'>%.0f ms</text>\n", kLeft - 4, y(v) + 4, v * 1e3);
        }
        std::string dots;
        char buf[96];
        for (const auto& p : in.playout->pieces) {
            if (!p.found) continue;
            std::snprintf(buf, sizeof buf, "M%.1f %.1fh1.6", x(p.pushedAt) - 0.8, y(p.Latency()));
            dots += buf;
        }
        s.text += "<path d='" + dots + "' stroke='#36c' stroke-width='1.6' fill='none'/>\n";
        for (const auto& e : in.playout->events)
            s.Add("<line x1='%.1f' x2='%.1f' y1='%.0f' y2='%.0f' stroke='%s' stroke-width='1.5'/>\n",
                  x(e.pushedAt), x(e.pushedAt), top + 2, top + 14, EventColour(e));
    }
    // Heard audio: the peak of each 10 ms, on the pushes' time axis.
    if (in.heard) {
        const double top = laneTop(Lane::Heard), mid = top + kPanel / 2;
        const auto& h = *in.heard;
        if (in.deviceStartSeconds > 0 && lostAtStart > 0) {
            s.Add("<rect x='%.1f' y='%.0f' width='%.1f' height='%.0f' fill='url(#unheard)'/>\n", x(0), top,
                  x(in.deviceStartSeconds) - x(0), kPanel);
            s.Add("<text x='%.1f' y='%.0f' fill='#639'>device not playing yet:</text>\n", x(0) + 4, top + 16);
            s.Add("<text x='%.1f' y='%.0f' fill='#639'>%.2f s of pushed audio</text>\n", x(0) + 4, top + 30,
                  double(lostAtStart) / in.sampleRate);
            s.Add("<text x='%.1f' y='%.0f' fill='#639'>never heard</text>\n", x(0) + 4, top + 44);
        }
        const size_t bin = size_t(in.sampleRate / 100);
        for (size_t first = 0; first < h.size(); first += bin) {
            const size_t last = std::min(h.size(), first + bin);
            int peak = 0;
            for (size_t k = first; k < last; ++k) peak = std::max(peak, std::abs(int(h[k])));
            const double t0 = double(first) / in.sampleRate, t1 = double(last) / in.sampleRate;
            if (peak == 0) {
                s.Add("<rect x='%.2f' y='%.1f' width='%.2f' height='2' fill='#bbb'/>\n", x(t0), mid - 1,
                      x(t1) - x(t0));
                continue;
            }
            const double ht = std::max(2.0, (kPanel - 10) * peak / 32768.0);
            s.Add("<rect x='%.2f' y='%.1f' width='%.2f' height='%.1f' fill='#36c'/>\n", x(t0), mid - ht / 2,
                  x(t1) - x(t0), ht);
        }
        // Audible events on top, a few pixels wide, so that 5 ms ones show:
        // what was inserted (or the silence) as a band, a cut as a line.
        if (in.playout)
            for (const auto& e : in.playout->events) {
                const char* colour = EventColour(e);
                const double length = std::max(e.step, e.silence);
                if (length > 0)
                    s.Add("<rect x='%.2f' y='%.0f' width='%.2f' height='%.0f' fill='%s'/>\n",
                          x(e.heardAt - length) - 1, top + 4,
                          std::max(3.0, x(e.heardAt) - x(e.heardAt - length)), kPanel - 8, colour);
                else
                    s.Add("<line x1='%.2f' x2='%.2f' y1='%.0f' y2='%.0f' stroke='%s' stroke-width='2' "
                          "stroke-dasharray='3 2'/>\n",
                          x(e.heardAt), x(e.heardAt), top, top + kPanel, colour);
            }
    }
    s.Add("</svg>\n");

    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    return f && std::fwrite(s.text.data(), 1, s.text.size(), f.get()) == s.text.size();
}
