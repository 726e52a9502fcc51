#pragma once
// Finds where each 20 ms piece of the pushed audio was heard in a recording
// of the sink, by normalised cross-correlation, so that audio that was
// resampled on its way (and so is no longer bit-exact) is found as well as
// audio that came back unchanged. Pure computation on the caller's thread.
//
// Each piece is looked for first where the piece before it predicts it
// (the last found piece's place plus the pushed distance, at the rate seen
// over the last pieces), a few samples either way; only when it is not
// there is the whole stretch of the recording where it can be searched:
// from its push time (nothing is heard before it is pushed) and just after
// the last piece found (pieces are heard in order) to `maxLatency` seconds
// after its push. The piece is compared as it would sound played at the
// rate seen over the last pieces (interpolated between samples), at starts
// a tenth of a sample apart near the best whole-sample peaks. A piece counts
// as found where its coefficient is at least 0.95: the test signal carries
// a noise signature, so that a place a period of its tone away, almost 1 for
// a plain sweep, stays below about 0.92 (test_signal.h), while the true
// place reads above 0.96 even after a resampler.
#include <cstdint>
#include <vector>

#include "listening.h"

namespace heard {

struct HeardPiece {
    uint64_t pushed;  // first pushed sample of the piece
    double pushedAt;  // push time of that sample, seconds
    bool found = false;
    double heard = 0;  // where it starts in the recording, in samples (fractional)
    double correlation = 0;  // normalised; 1 for an exact copy

    // Push to ear in seconds (the recording's sample k plays at k / 8000 s).
    double Latency() const { return heard / kRate - pushedAt; }
};

struct LocatorOptions {
    uint32_t pieceSamples = 160;  // 20 ms
    double maxLatency = 4.0;  // seconds from push to ear that a search covers
    double minCorrelation = 0.95;
};

// One entry per whole piece of `pushed`, in order; strays dropped.
std::vector<HeardPiece> LocatePieces(const std::vector<int16_t>& pushed,
                                     const std::vector<PushedPacket>& packets,
                                     const std::vector<int16_t>& heard, const LocatorOptions& options = {});

// A piece found more than 3 ms off the line of the found pieces before it
// (their place and rate), where the piece after it is on that line, is
// taken as not found: in hours of a sweep a piece now and then matches a
// place far from its own, and read as found it makes two opposite steps of
// hundreds of ms out of nothing. A real step moves the pieces after it as
// well, so it stays.
void DropStrayPieces(std::vector<HeardPiece>& pieces);

}  // namespace heard
