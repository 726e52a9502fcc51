#pragma once
// What a listener heard of a session, in figures: push-to-ear latency (by
// cross-correlation at chosen points, and per packet from the alignment),
// the share of pushed audio heard unchanged, and glitches, i.e. stretches of
// the recording that arrival does not explain. Computed from the two files
// alone (pushed audio, recording) plus the push times. Caller's thread.
#include <cstdint>
#include <string>
#include <vector>

#include "heard_alignment.h"

namespace heard {

// One push as the host made it: when, and how many samples the filter took.
struct PushedPacket {
    double seconds;
    uint32_t samples;
};

struct LatencyProbe {
    double pushedAt = 0;  // push time of the probe's first sample
    double latency = 0;  // seconds from push to ear
    double correlation = 0;  // normalised; 1 for an exact copy
    bool found = false;
};

// A stretch of the recording that no arrival stop explains.
struct Glitch {
    enum class Kind { Silence, Changed, Dropped };
    Kind kind;
    double heardAt;  // seconds into the recording
    uint64_t samples;  // recorded samples of the gap (pushed samples skipped for Dropped)
    bool underrunSlices;  // silence in whole 5 ms slices, as the filter inserts them
};

struct Listening {
    Alignment alignment;
    uint64_t lostAtStart = 0;  // pushed samples before the first one heard
    uint64_t explainedGaps = 0;  // silences where arrival stopped for 100 ms or more
    double explainedSeconds = 0;
    std::vector<Glitch> glitches;
    std::vector<LatencyProbe> probes;  // at the start, the middle and the end of what was heard
    // Per heard packet: push time and push-to-ear latency.
    std::vector<std::pair<double, double>> latency;

    double LatencyPercentile(double p) const;
    // `resampled`: the path resampled the pushed audio, which is then never
    // heard bit-exact, and the alignment's figures (no sample unchanged,
    // everything "not heard") would only mislead: a line says so instead.
    std::string Text(bool resampled) const;
};

// `heard[k]` was played at k / 8000 s on the pushes' clock. The latency
// probes cross-correlate 256 ms of pushed audio: from the first sample heard,
// from the middle, and up to the last sample heard.
Listening Listen(const std::vector<int16_t>& pushed, const std::vector<PushedPacket>& packets,
                 const std::vector<int16_t>& heard);

}  // namespace heard
