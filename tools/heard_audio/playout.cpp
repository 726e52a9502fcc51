#include "playout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace heard {

namespace {

constexpr double kEventSeconds = 0.003;
constexpr int16_t kQuiet = 2;  // a resampler may leave a sample or two of ripple in silence

// The longest run of silent samples in heard[from, to).
uint64_t LongestSilence(const std::vector<int16_t>& heard, int64_t from, int64_t to) {
    uint64_t longest = 0, run = 0;
    for (int64_t k = std::max<int64_t>(from, 0); k < std::min<int64_t>(to, int64_t(heard.size())); ++k) {
        run = std::abs(heard[size_t(k)]) <= kQuiet ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

double PercentileOf(std::vector<double> v, double p) {
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(i), v.end());
    return v[i];
}

}  // namespace

Playout AnalysePlayout(const std::vector<int16_t>& pushed, const std::vector<PushedPacket>& packets,
                       const std::vector<ArrivedPacket>& arrivals, const std::vector<int16_t>& heard,
                       double allowedLateness) {
    Playout out;
    out.pieces = LocatePieces(pushed, packets, heard);
    const std::vector<double> marked = LateOrLost(arrivals, allowedLateness);
    // The sender's time of a pushed sample: the send time of the arrival
    // that carried it (arrivals that took nothing carry no pushed audio).
    std::vector<std::pair<uint64_t, double>> sentOf;  // first pushed sample, send time
    {
        uint64_t first = 0;
        size_t k = 0;
        for (const PushedPacket& p : packets) {
            while (k < arrivals.size() && arrivals[k].pushedAt < p.seconds) ++k;
            sentOf.push_back({first, k < arrivals.size() ? arrivals[k].sentAt : p.seconds});
            first += p.samples;
        }
    }
    auto sentAt = [&](uint64_t sample) {
        auto it = std::upper_bound(sentOf.begin(), sentOf.end(), std::make_pair(sample, 1e300));
        return it == sentOf.begin() ? 0.0 : std::prev(it)->second;
    };

    const uint32_t n = 160;
    const HeardPiece* last = nullptr;
    std::vector<const HeardPiece*> recent;  // found pieces since the last event, for the rate
    double bucketStart = -1, bucketHeard = 0, bucketPushed = 0;
    auto closeBucket = [&] {
        if (bucketPushed >= 4000) out.rate.push_back({bucketStart, (bucketHeard / bucketPushed - 1) * 100});
        bucketHeard = bucketPushed = 0;
        bucketStart = -1;
    };
    for (const HeardPiece& piece : out.pieces) {
        if (!piece.found) continue;
        ++out.piecesFound;
        if (!last) {
            out.notHeardAtStart = double(piece.pushed) / kRate;
            last = &piece;
            recent.push_back(&piece);
            continue;
        }
        double rate = 1;
        if (recent.size() > 1) {
            const HeardPiece* from = recent.size() > 26 ? recent[recent.size() - 26] : recent.front();
            rate = (last->heard - from->heard) / double(last->pushed - from->pushed);
        }
        const double step = (piece.heard - last->heard - double(piece.pushed - last->pushed) * rate) / kRate;
        const uint64_t silence = LongestSilence(heard, int64_t(std::ceil(last->heard + n * rate)),
                                                int64_t(std::floor(piece.heard)));
        if (std::fabs(step) > kEventSeconds || double(silence) / kRate > kEventSeconds) {
            const double sent = sentAt(piece.pushed);
            const double length = std::max(0.0, step);
            out.events.push_back({piece.heard / kRate, piece.pushedAt, step, double(silence) / kRate,
                                  NetworkNear(marked, sent, length), last->pushed, piece.pushed});
            out.dropped += std::max(0.0, double(silence) / kRate - step);
            recent.clear();
            closeBucket();
        } else {
            if (bucketStart < 0 || piece.pushedAt >= bucketStart + 1) {
                closeBucket();
                bucketStart = std::floor(piece.pushedAt);
            }
            bucketHeard += piece.heard - last->heard;
            bucketPushed += double(piece.pushed - last->pushed);
        }
        recent.push_back(&piece);
        if (recent.size() > 64) recent.erase(recent.begin(), recent.begin() + 32);
        last = &piece;
    }
    closeBucket();
    if (last) out.notHeardAtEnd = double(pushed.size() - (last->pushed + n)) / kRate;
    else out.notHeardAtStart = double(pushed.size()) / kRate;
    return out;
}

double Playout::Start() const {
    std::vector<double> v;
    double first = std::numeric_limits<double>::quiet_NaN();
    for (const HeardPiece& p : pieces) {
        if (std::isnan(first)) first = p.pushedAt;
        if (p.found && p.pushedAt < first + 1.0) v.push_back(p.Latency());
    }
    return PercentileOf(v, 0.5);
}

Playout::Settled Playout::SettledFrom(double from) const {
    std::vector<double> v;
    for (const HeardPiece& piece : pieces)
        if (piece.found && piece.pushedAt >= from) v.push_back(piece.Latency());
    const double median = PercentileOf(v, 0.5);
    if (v.empty()) return {median, median, median};
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return {median, median - *lo, *hi - median};
}

double Playout::BackAfter(const AudibleEvent& event) const {
    std::vector<double> before;
    for (const HeardPiece& piece : pieces)
        if (piece.found && piece.pushedAt >= event.pushedAt - 2 && piece.pushedAt < event.pushedAt - 0.1)
            before.push_back(piece.Latency());
    if (before.empty()) return std::numeric_limits<double>::quiet_NaN();
    const double usual = PercentileOf(before, 0.5);
    // Back for good, up to the next event: after the last piece above.
    // (The pieces of a held-back burst are pushed together, so their
    // latencies rise through it before they fall.)
    double until = std::numeric_limits<double>::infinity();
    for (const AudibleEvent& e : events)
        if (e.pushedAt > event.pushedAt) until = std::min(until, e.pushedAt);
    double back = std::numeric_limits<double>::quiet_NaN();
    bool above = true;
    for (const HeardPiece& piece : pieces) {
        if (!piece.found || piece.pushedAt < event.pushedAt || piece.pushedAt >= until) continue;
        if (piece.Latency() > usual + 0.010) above = true;
        else if (above) above = false, back = piece.pushedAt - event.pushedAt;
    }
    return above ? std::numeric_limits<double>::quiet_NaN() : back;
}

double Playout::Percentile(double p) const {
    std::vector<double> v;
    for (const HeardPiece& piece : pieces)
        if (piece.found) v.push_back(piece.Latency());
    return PercentileOf(v, p);
}

void MarkDownstream(Playout& heard, const Playout& delivered) {
    auto found = [&](uint64_t pushed) {
        const size_t i = size_t(pushed / 160);
        return i < delivered.pieces.size() && delivered.pieces[i].found;
    };
    heard.droppedDownstream = 0;
    for (AudibleEvent& e : heard.events) {
        const bool there = std::any_of(delivered.events.begin(), delivered.events.end(), [&](const AudibleEvent& d) {
            return d.pushedFrom < e.pushedTo && e.pushedFrom < d.pushedTo;
        });
        e.downstream = !there && found(e.pushedFrom) && found(e.pushedTo);
        if (e.downstream) heard.droppedDownstream += std::max(0.0, e.silence - e.step);
    }
}

void MarkDownstream(Playout& heard, const std::vector<int16_t>& pushed, const std::vector<PushedPacket>& packets,
                    const std::vector<ArrivedPacket>& arrivals, const std::vector<int16_t>& delivered,
                    double runAt, double allowedLateness) {
    // The locator looks for a piece from its push on: stream time 0 is put
    // a second after the later of Run and the first push, so that every
    // piece is delivered after its push on this axis.
    std::vector<int16_t> placed(size_t((1 + std::max(0.0, runAt)) * kRate), 0);
    placed.insert(placed.end(), delivered.begin(), delivered.end());
    MarkDownstream(heard, AnalysePlayout(pushed, packets, arrivals, placed, allowedLateness));
}

uint64_t Playout::NetworkEvents() const {
    return uint64_t(std::count_if(events.begin(), events.end(),
                                  [](const AudibleEvent& e) { return e.network && !e.downstream; }));
}

uint64_t Playout::DownstreamEvents() const {
    return uint64_t(
        std::count_if(events.begin(), events.end(), [](const AudibleEvent& e) { return e.downstream; }));
}

std::string Playout::Text() const {
    std::string s;
    char line[300];
    auto add = [&](const char* format, auto... args) {
        std::snprintf(line, sizeof line, format, args...);
        s += line;
    };
    add("pieces heard     %llu of %zu pieces of 20 ms found in the recording by cross-correlation\n",
        (unsigned long long)piecesFound, pieces.size());
    if (piecesFound == 0) return s;
    add("push to ear      %.1f ms at the start (first second), median %.1f ms, p95 %.1f ms, max %.1f ms\n",
        Start() * 1e3, Percentile(0.5) * 1e3, Percentile(0.95) * 1e3, Percentile(1) * 1e3);
    constexpr double kSettledFrom = 5;
    if (!pieces.empty() && pieces.back().pushedAt > 2 * kSettledFrom) {
        const Settled settled = SettledFrom(kSettledFrom);
        add("settled          from %.0f s of pushes on: median %.1f ms, the pieces from %.1f ms below it to %.1f "
            "ms above\n",
            kSettledFrom, settled.median * 1e3, settled.below * 1e3, settled.above * 1e3);
    }
    add("audible events   %zu (%llu near a late or lost packet, %llu not%s): steps over 3 ms between pieces "
        "heard one after the other, or silences over 3 ms between them\n",
        events.size(), (unsigned long long)NetworkEvents(), (unsigned long long)OtherEvents(),
        DownstreamEvents() ? (", " + std::to_string(DownstreamEvents()) +
                              " downstream: not in what the source delivered").c_str()
                           : "");
    constexpr size_t kListed = 12;
    for (size_t i = 0; i < events.size() && i < kListed; ++i) {
        const AudibleEvent& e = events[i];
        std::string back;
        if (e.step > 0.020) {
            const double after = BackAfter(e);
            back = std::isnan(after) ? "; not back within 10 ms of the latency before it"
                                     : "; back within 10 ms of the latency before it " +
                    std::to_string(after).substr(0, 4) + " s later";
        }
        add("                 at %7.3f s heard (pushed at %.3f s): step %+.1f ms, silence %.1f ms, dropped "
            "%.1f ms%s%s\n",
            e.heardAt, e.pushedAt, e.step * 1e3, e.silence * 1e3, std::max(0.0, e.silence - e.step) * 1e3,
            e.downstream ? "; downstream, not in what the source delivered"
            : e.network  ? "; a late or lost packet near it"
                         : "",
            back.c_str());
    }
    if (events.size() > kListed) add("                 ... and %zu more\n", events.size() - kListed);
    add("audio dropped    %.3f s at the events%s; not heard: %.3f s at the start, %.3f s at the end\n", dropped,
        droppedDownstream > 0 ? (" (" + std::to_string(int(std::lround(droppedDownstream * 1e3))) +
                                 " ms of it downstream)").c_str()
                              : "",
        notHeardAtStart, notHeardAtEnd);
    if (!rate.empty()) {
        double lo = rate.front().second, hi = lo;
        for (const auto& r : rate) lo = std::min(lo, r.second), hi = std::max(hi, r.second);
        add("rate of play     %+.3f %% to %+.3f %% against the pushed audio (per second)\n", lo, hi);
    }
    return s;
}

}  // namespace heard
