#include "listening.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "counted.h"

namespace heard {

namespace {

constexpr uint64_t kProbeSamples = 2048;
constexpr int64_t kSearchAround = 3 * 8000;  // around the alignment's answer, for long recordings
constexpr double kArrivalStop = 0.1;

// Push time of each pushed sample, by binary search over the packets.
class PushClock {
public:
    explicit PushClock(const std::vector<PushedPacket>& packets)
        : packets_(packets) {
        uint64_t first = 0;
        for (const PushedPacket& p : packets) {
            firsts_.push_back(first);
            first += p.samples;
        }
    }
    double TimeOf(uint64_t sample) const {
        auto it = std::upper_bound(firsts_.begin(), firsts_.end(), sample);
        return it == firsts_.begin() ? 0 : packets_[size_t(it - firsts_.begin()) - 1].seconds;
    }
    // The first sample pushed at or after `seconds`.
    uint64_t SampleAt(double seconds) const {
        for (size_t i = 0; i < packets_.size(); ++i)
            if (packets_[i].seconds >= seconds) return firsts_[i];
        return firsts_.empty() ? 0 : firsts_.back();
    }
    const std::vector<uint64_t>& Firsts() const { return firsts_; }

private:
    const std::vector<PushedPacket>& packets_;
    std::vector<uint64_t> firsts_;
};

}  // namespace

Listening Listen(const std::vector<int16_t>& pushed, const std::vector<PushedPacket>& packets,
                 const std::vector<int16_t>& heard) {
    Listening l;
    l.alignment = Align(pushed, heard);
    const Alignment& a = l.alignment;
    const PushClock clock(packets);
    if (a.spans.empty()) {
        l.lostAtStart = pushed.size();
        return l;
    }
    l.lostAtStart = a.spans.front().pushed;

    for (uint64_t first : clock.Firsts()) {
        const int64_t h = a.HeardIndex(first);
        if (h >= 0) l.latency.emplace_back(clock.TimeOf(first), double(h) / kRate - clock.TimeOf(first));
    }

    for (const Gap& g : a.gaps) {
        const double at = double(g.heard) / kRate;
        if (g.count == 0) {
            l.glitches.push_back({Glitch::Kind::Dropped, at, g.pushedSkipped, false});
            continue;
        }
        // Silence is explained where arrival stopped: no push for longer
        // than any jitter, between the audio before the gap and after it.
        const uint64_t before = g.pushedBefore - g.pushedSkipped;
        const double stopped = before == 0 ? 0 : clock.TimeOf(g.pushedBefore) - clock.TimeOf(before - 1);
        if (g.silent && g.pushedSkipped == 0 && stopped >= kArrivalStop) {
            ++l.explainedGaps;
            l.explainedSeconds += double(g.count) / kRate;
            continue;
        }
        l.glitches.push_back({g.silent ? Glitch::Kind::Silence : Glitch::Kind::Changed, at, g.count,
                              g.silent && g.count % 40 == 0});
        if (g.pushedSkipped) l.glitches.push_back({Glitch::Kind::Dropped, at, g.pushedSkipped, false});
    }

    // Probes lie inside one span each, so that they meet no inserted
    // silence: the first long span, the one nearest the middle, the last.
    std::vector<const Span*> long_;
    for (const Span& span : a.spans)
        if (span.count >= kProbeSamples) long_.push_back(&span);
    if (long_.empty()) return l;
    const uint64_t firstHeard = long_.front()->pushed;
    const uint64_t end = long_.back()->pushed + long_.back()->count - kProbeSamples;
    const uint64_t wanted = clock.SampleAt((clock.TimeOf(firstHeard) + clock.TimeOf(end)) / 2);
    uint64_t middle = firstHeard, distance = UINT64_MAX;
    for (const Span* span : long_) {
        const uint64_t at = std::clamp(wanted, span->pushed, span->pushed + span->count - kProbeSamples);
        const uint64_t d = at > wanted ? at - wanted : wanted - at;
        if (d < distance) distance = d, middle = at;
    }
    for (uint64_t probe : {firstHeard, middle, end}) {
        LatencyProbe p;
        int64_t minLag = -int64_t(pushed.size()), maxLag = int64_t(heard.size());
        const int64_t known = a.HeardIndex(probe);
        if (heard.size() > 60 * 8000 && known >= 0) {
            minLag = known - int64_t(probe) - kSearchAround;
            maxLag = known - int64_t(probe) + kSearchAround;
        }
        const Lag lag = CrossCorrelate(pushed, probe, kProbeSamples, heard, minLag, maxLag);
        p.pushedAt = clock.TimeOf(probe);
        p.correlation = lag.correlation;
        p.found = lag.correlation > 0.9;
        p.latency = double(int64_t(probe) + lag.lag) / kRate - p.pushedAt;
        l.probes.push_back(p);
    }
    return l;
}

double Listening::LatencyPercentile(double p) const {
    if (latency.empty()) return 0;
    std::vector<double> v;
    v.reserve(latency.size());
    for (const auto& x : latency) v.push_back(x.second);
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(i), v.end());
    return v[i];
}

std::string Listening::Text(bool resampled) const {
    if (resampled)
        return "bit-exact        none: the filter resamples, so no pushed sample is heard unchanged;\n"
               "                 the pieces below are found by cross-correlation\n";
    const Alignment& a = alignment;
    std::string s;
    char line[400];
    auto add = [&](const char* format, auto... args) {
        std::snprintf(line, sizeof line, format, args...);
        s += line;
    };
    add("heard            %8.2f s recorded; %.2f s of pushed audio heard unchanged\n", a.heardSamples / kRate,
        a.matchedSamples / kRate);
    add("fidelity         %6.2f %% of the pushed samples heard unchanged and in order (%llu of %llu)\n",
        a.Fidelity() * 100, (unsigned long long)a.matchedSamples, (unsigned long long)a.pushedSamples);
    if (lostAtStart)
        add("                 not heard at the start: %.2f s, pushed before the device played\n",
            lostAtStart / kRate);
    const uint64_t lostElsewhere = a.pushedSamples - a.matchedSamples - lostAtStart;
    if (lostElsewhere) add("                 not heard later: %.3f s\n", lostElsewhere / kRate);
    for (const char* name : {"start", "middle", "end"}) {
        const size_t i = size_t(name[0] == 's' ? 0 : name[0] == 'm' ? 1 : 2);
        if (i >= probes.size()) break;
        const LatencyProbe& p = probes[i];
        if (p.found)
            add("latency %-7s  %8.1f ms push to ear (cross-correlation %.4f, pushed at %.2f s)\n", name,
                p.latency * 1e3, p.correlation, p.pushedAt);
        else
            add("latency %-7s  not found (best cross-correlation %.3f, pushed at %.2f s)\n", name,
                p.correlation, p.pushedAt);
    }
    // The minimum can read a few ms below 0 for audio played at once: the
    // recording's time is tied to the host's clock by when the file grows,
    // and the sink hands its monitor a block of audio as it starts playing
    // it, so a sample can reach the file (and be timed) before its turn.
    const double least = LatencyPercentile(0);
    add("latency all      median %.1f ms, min %.1f ms, p95 %.1f ms, max %.1f ms over %zu heard packets\n",
        LatencyPercentile(0.5) * 1e3, least * 1e3, LatencyPercentile(0.95) * 1e3, LatencyPercentile(1) * 1e3,
        latency.size());
    if (least < 0)
        add("                 (a min below 0: the sink hands its monitor a block, up to 10 ms, as it starts\n"
            "                 playing it, so a sample played at once is recorded before its turn)\n");
    add("arrival stopped  %8llu %s, %.2f s (no push for 100 ms or more before the audio after them)\n",
        (unsigned long long)explainedGaps, Noun(explainedGaps, "silence", "silences"), explainedSeconds);
    uint64_t slices = 0, sliceSamples = 0, silences = 0, silenceSamples = 0, changed = 0, dropped = 0;
    for (const Glitch& g : glitches) {
        switch (g.kind) {
            case Glitch::Kind::Silence:
                (g.underrunSlices ? slices : silences) += 1;
                (g.underrunSlices ? sliceSamples : silenceSamples) += g.samples;
                break;
            case Glitch::Kind::Changed: ++changed; break;
            case Glitch::Kind::Dropped: dropped += g.samples; break;
        }
    }
    add("glitches         %8zu: %s of whole 5 ms slices (%.0f ms), %s (%.0f ms), %s, %s skipped\n",
        glitches.size(), Counted(slices, "silence", "silences").c_str(), sliceSamples / kRate * 1e3,
        Counted(silences, "other silence", "other silences").c_str(), silenceSamples / kRate * 1e3,
        Counted(changed, "changed stretch", "changed stretches").c_str(),
        Counted(dropped, "pushed sample", "pushed samples").c_str());
    constexpr size_t kListed = 12;
    for (size_t i = 0; i < glitches.size() && i < kListed; ++i) {
        const Glitch& g = glitches[i];
        const char* kind = g.kind == Glitch::Kind::Dropped ? "pushed samples skipped"
            : g.kind == Glitch::Kind::Changed              ? "samples not the pushed audio"
            : g.underrunSlices                             ? "samples of silence (5 ms slices)"
                                                           : "samples of silence";
        add("                 at %7.3f s heard: %llu %s\n", g.heardAt, (unsigned long long)g.samples, kind);
    }
    if (glitches.size() > kListed) add("                 ... and %zu more\n", glitches.size() - kListed);
    return s;
}

}  // namespace heard
