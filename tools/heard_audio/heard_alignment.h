#pragma once
// Finds what a listener heard of the pushed audio: aligns a recording of the
// sink ("heard") with the audio the host pushed, both 8000 Hz mono 16-bit,
// and classifies everything in between. Pure computation on the caller's
// thread; no shared state.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace heard {

constexpr double kRate = 8000;

// pushed[pushed, pushed + count) came back unchanged at heard[heard, ...).
struct Span {
    uint64_t pushed, heard, count;
};

// A stretch of the recording between two spans (or before the first):
// nothing of the pushed audio was heard there.
struct Gap {
    uint64_t heard, count;  // where in the recording, how long
    uint64_t pushedBefore;  // pushed samples before it (index of the next pushed sample heard)
    uint64_t pushedSkipped;  // pushed samples never heard across it
    bool silent;  // every recorded sample in it is 0
};

struct Alignment {
    std::vector<Span> spans;  // ascending in both pushed and heard position
    std::vector<Gap> gaps;  // between spans, in order; leading silence is not a gap
    uint64_t pushedSamples = 0, heardSamples = 0, matchedSamples = 0;
    uint64_t leadingSilence = 0;  // recorded samples before the first span

    // Heard position of a pushed sample, or -1 when it was not heard unchanged.
    int64_t HeardIndex(uint64_t pushed) const;
    // Share of the pushed samples heard unchanged and in order.
    double Fidelity() const { return pushedSamples ? double(matchedSamples) / double(pushedSamples) : 0; }
};

// Runs of at least 32 samples count as heard; shorter coincidences do not.
Alignment Align(const std::vector<int16_t>& pushed, const std::vector<int16_t>& heard);

// Normalised cross-correlation of pushed[probe, probe + length) against the
// recording at lags heard - pushed in [minLag, maxLag]: the best lag and its
// coefficient (1 for an exact copy).
struct Lag {
    int64_t lag = 0;
    double correlation = 0;
};
Lag CrossCorrelate(const std::vector<int16_t>& pushed, uint64_t probe, uint64_t length,
                   const std::vector<int16_t>& heard, int64_t minLag, int64_t maxLag);

}  // namespace heard
