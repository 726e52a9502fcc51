#include "timeline_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr double kWidth = 1200, kLeft = 80, kRight = 20, kPanel = 150, kGap = 40, kTop = 40;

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

}  // namespace

bool WriteTimelineSvg(const std::string& path, const TimelineInput& in) {
    const auto& chunks = in.recorder->Chunks();
    const auto& samples = in.recorder->Samples();
    double end = 1;
    for (const auto& p : *in.pushes) end = std::max(end, p.wallSeconds);
    if (!chunks.empty()) end = std::max(end, chunks.back().wallSeconds);
    if (in.heard) end = std::max(end, double(in.heard->size()) / in.sampleRate);
    end = std::ceil(end);
    const int panels = in.heard ? 4 : 3;

    const double plotWidth = kWidth - kLeft - kRight;
    auto x = [&](double t) { return kLeft + plotWidth * t / end; };
    const double height = kTop + panels * kPanel + (panels - 1) * kGap + 40;

    Svg s;
    s.Add("<svg xmlns='http://www.w3.org/2000/svg' width='%.0f' height='%.0f' font-family='sans-serif' "
          "font-size='12'>\n",
          kWidth, height);
    s.Add("<rect width='100%%' height='100%%' fill='white'/>\n");
    s.Add("<text x='%.0f' y='22' font-size='15'>PCM Audio Stream Source: arrivals, ring level, delivered "
          "audio%s</text>\n",
          kLeft, in.heard ? ", heard audio" : "");

    const char* titles[4] = {
        "arrivals (samples per push; green: taken, red: refused; pink: packets lost in the network)",
        "ring level, estimated (samples; dashed: 400)",
        "delivered (blue: audio peak, grey: prebuffer, orange: underrun slice)",
        "heard, by the time the sink played it (blue: pushed audio heard unchanged, grey: silence, red: "
        "glitch)"};
    for (int panel = 0; panel < panels; ++panel) {
        const double top = kTop + panel * (kPanel + kGap);
        s.Add("<rect x='%.0f' y='%.0f' width='%.0f' height='%.0f' fill='#fafafa' stroke='#ccc'/>\n", kLeft,
              top, plotWidth, kPanel);
        s.Add("<text x='%.0f' y='%.0f' fill='#333'>%s</text>\n", kLeft, top - 6, titles[panel]);
        for (const auto& o : in.outages) {
            s.Add("<rect x='%.1f' y='%.0f' width='%.1f' height='%.0f' fill='#fde2e2'/>\n", x(o.first), top,
                  x(o.first + o.second) - x(o.first), kPanel);
        }
        for (int second = 0; second <= int(end); ++second) {
            s.Add("<line x1='%.1f' x2='%.1f' y1='%.0f' y2='%.0f' stroke='#e4e4e4'/>\n", x(second), x(second),
                  top, top + kPanel);
        }
    }
    const double bottom = kTop + panels * kPanel + (panels - 1) * kGap;
    for (int second = 0; second <= int(end); ++second) {
        s.Add("<text x='%.1f' y='%.0f' text-anchor='middle'>%ds</text>\n", x(second), bottom + 16, second);
    }

    // Arrivals: one stroke per push, its height the samples offered.
    {
        const double top = kTop, base = top + kPanel;
        double maxOffered = 1;
        for (const auto& p : *in.pushes) maxOffered = std::max<double>(maxOffered, p.offeredSamples);
        for (const auto& p : *in.pushes) {
            const double h = (kPanel - 10) * p.offeredSamples / maxOffered;
            s.Add("<line x1='%.2f' x2='%.2f' y1='%.1f' y2='%.1f' stroke='%s'/>\n", x(p.wallSeconds),
                  x(p.wallSeconds), base, base - h, p.takenSamples < p.offeredSamples ? "#d00" : "#2a6");
        }
    }
    // Ring level.
    {
        const double top = kTop + kPanel + kGap, base = top + kPanel;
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
    // Delivered chunks, placed by their stream time stamps.
    {
        const double top = kTop + 2 * (kPanel + kGap), mid = top + kPanel / 2;
        for (size_t i = 0; i < chunks.size(); ++i) {
            const DeliveredChunk& c = chunks[i];
            const double t0 = double(c.start) / 1e7, t1 = double(c.stop) / 1e7;
            const double w = std::max(0.5, x(t1) - x(t0));
            switch (in.report->kinds[i]) {
                case ChunkKind::Prebuffer:
                    s.Add("<rect x='%.2f' y='%.1f' width='%.2f' height='8' fill='#aaa'/>\n", x(t0), mid - 4,
                          w);
                    break;
                case ChunkKind::Underrun:
                    s.Add("<rect x='%.2f' y='%.1f' width='%.2f' height='8' fill='#f90'/>\n", x(t0), mid - 4,
                          w);
                    break;
                case ChunkKind::Audio: {
                    int peak = 0;
                    for (uint32_t k = 0; k < c.sampleCount; ++k)
                        peak = std::max(peak, std::abs(int(samples[c.firstSample + k])));
                    const double h = std::max(2.0, (kPanel - 10) * peak / 32768.0);
                    s.Add("<rect x='%.2f' y='%.1f' width='%.2f' height='%.1f' fill='#36c'/>\n", x(t0),
                          mid - h / 2, w, h);
                    break;
                }
            }
        }
    }
    // Heard audio: the peak of each 10 ms, on the pushes' time axis.
    if (in.heard) {
        const double top = kTop + 3 * (kPanel + kGap), mid = top + kPanel / 2;
        const auto& h = *in.heard;
        std::vector<std::pair<uint64_t, uint64_t>> glitches;  // recorded sample ranges
        if (in.listening)
            for (const auto& g : in.listening->glitches)
                if (g.kind != heard::Glitch::Kind::Dropped)
                    glitches.emplace_back(uint64_t(g.heardAt * in.sampleRate),
                                          uint64_t(g.heardAt * in.sampleRate) + g.samples);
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
        // Glitches on top, at least a pixel wide, so that 5 ms slices show.
        for (const auto& g : glitches) {
            const double t0 = double(g.first) / in.sampleRate, t1 = double(g.second) / in.sampleRate;
            s.Add("<rect x='%.2f' y='%.0f' width='%.2f' height='%.0f' fill='#d00'/>\n", x(t0), top + 4,
                  std::max(1.0, x(t1) - x(t0)), kPanel - 8);
        }
        if (in.listening)
            for (const auto& g : in.listening->glitches)
                if (g.kind == heard::Glitch::Kind::Dropped)
                    s.Add("<line x1='%.2f' x2='%.2f' y1='%.0f' y2='%.0f' stroke='#d00' stroke-dasharray='2 "
                          "2'/>\n",
                          x(g.heardAt), x(g.heardAt), top, top + kPanel);
    }
    s.Add("</svg>\n");

    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    return f && std::fwrite(s.text.data(), 1, s.text.size(), f.get()) == s.text.size();
}
