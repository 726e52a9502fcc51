/*
 * Matches greedily in one forward pass: Align takes 32 pushed samples at a time, looks for them in
 * the recording after the last match, grows each hit both ways and stores it as a span, with a gap
 * for whatever lies between two spans. HeardIndex answers by binary search over those spans, so
 * they must stay in ascending order. CrossCorrelate uses no spans; it tries each lag in turn, at a
 * cost of window length times number of lags.
 */
#include "heard_alignment.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace heard {

namespace {

constexpr uint64_t kMinRun = 32;

}  // namespace

int64_t Alignment::HeardIndex(uint64_t pushed) const {
    auto it = std::upper_bound(spans.begin(), spans.end(), pushed,
                               [](uint64_t p, const Span& s) { return p < s.pushed; });
    if (it == spans.begin()) return -1;
    --it;
    // With a span of pushed 100, heard 180, count 50, index 120 gives 200, while 150 is past its
    // end and gives -1.
    return pushed < it->pushed + it->count ? int64_t(it->heard + (pushed - it->pushed)) : -1;
}

Alignment Align(const std::vector<int16_t>& pushed, const std::vector<int16_t>& heard) {
    Alignment a;
    a.pushedSamples = pushed.size();
    a.heardSamples = heard.size();
    uint64_t p = 0, h = 0;  // next pushed sample to place, first recorded sample not yet used
    while (p + kMinRun <= pushed.size() && h < heard.size()) {
        // Continuation first: in steady playback the next pushed sample is
        // the next recorded one.
        uint64_t at = h;
        const bool continues = h + kMinRun <= heard.size() &&
            std::equal(pushed.begin() + p, pushed.begin() + p + kMinRun, heard.begin() + h);
        if (!continues) {
            const auto found = std::search(
                heard.begin() + h, heard.end(),
                std::boyer_moore_horspool_searcher(pushed.begin() + p, pushed.begin() + p + kMinRun));
            if (found == heard.end()) {
                p += kMinRun;  // not heard; the run after it may be, and grows back over the rest
                continue;
            }
            at = uint64_t(found - heard.begin());
        }
        // Grow backwards over pushed samples skipped by the step above.
        uint64_t first = p, start = at;
        // The end of the previous span; growing back below it would place a pushed sample in two
        // spans.
        const uint64_t pushedFloor = a.spans.empty() ? 0 : a.spans.back().pushed + a.spans.back().count;
        while (first > pushedFloor && start > h && pushed[first - 1] == heard[start - 1]) --first, --start;
        // If p is 64, the run is found at 100 and five earlier samples match too, the span starts
        // at 59 and 95 with a count of 37.
        uint64_t count = at - start + kMinRun;
        while (first + count < pushed.size() && start + count < heard.size() &&
               pushed[first + count] == heard[start + count])
            ++count;
        if (a.spans.empty()) {
            a.leadingSilence = start;
        } else {
            Gap g{h, start - h, first, first - pushedFloor, true};
            for (uint64_t k = h; k < start; ++k) g.silent = g.silent && heard[k] == 0;
            if (g.count > 0 || g.pushedSkipped > 0) a.gaps.push_back(g);
        }
        a.spans.push_back({first, start, count});
        a.matchedSamples += count;
        p = first + count;
        h = start + count;
    }
    return a;
}

Lag CrossCorrelate(const std::vector<int16_t>& pushed, uint64_t probe, uint64_t length,
                   const std::vector<int16_t>& heard, int64_t minLag, int64_t maxLag) {
    Lag best;
    if (probe + length > pushed.size() || length == 0) return best;
    double probeEnergy = 0;
    for (uint64_t k = 0; k < length; ++k) probeEnergy += double(pushed[probe + k]) * pushed[probe + k];
    // Keeps the window inside the recording: probe 1000, length 2048 and 10000 recorded samples
    // allow lags -1000 to 6952.
    minLag = std::max<int64_t>(minLag, -int64_t(probe));
    maxLag = std::min<int64_t>(maxLag, int64_t(heard.size()) - int64_t(probe + length));
    if (maxLag < minLag || probeEnergy == 0) return best;

    // Energy of the recorded window, slid along with the lag.
    const int16_t* x = pushed.data() + probe;
    const int16_t* y = heard.data() + (int64_t(probe) + minLag);
    double windowEnergy = 0;
    for (uint64_t k = 0; k < length; ++k) windowEnergy += double(y[k]) * y[k];
    // Below any real coefficient, so the first window with energy wins; if all are silent it
    // stays, and the result is reset below.
    best.correlation = -2;
    for (int64_t lag = minLag; lag <= maxLag; ++lag, ++y) {
        // y has already moved on, so y[-1] is the sample that left the window.
        if (lag > minLag) windowEnergy += double(y[length - 1]) * y[length - 1] - double(y[-1]) * y[-1];
        if (windowEnergy <= 0) continue;
        int64_t dot = 0;
        for (uint64_t k = 0; k < length; ++k) dot += int32_t(x[k]) * y[k];
        const double c = double(dot) / std::sqrt(probeEnergy * windowEnergy);
        if (c > best.correlation) best = {lag, c};
    }
    if (best.correlation < -1) best = {};
    return best;
}

}  // namespace heard
