#pragma once
// Splits what a listener heard as glitches into those the network caused and
// the rest: a glitch is the network's when audio due around it arrived later
// than the path allows, i.e. a packet sent from a second before the glitch's
// audio to just after its end arrived more than `allowedLateness` later than
// the run's earliest arrival would have it. The glitch's audio is placed in
// the sender's time by its heard time less the median push-to-ear latency
// and the earliest arrival's delay. Caller's thread.
#include <cstdint>
#include <vector>

#include "listening.h"

namespace heard {

struct ArrivedPacket {
    double pushedAt;  // when the host pushed it
    double sentAt;  // when the sender sent it (its place in the audio)
};

struct GlitchCauses {
    uint64_t network = 0;
    uint64_t other = 0;
};

GlitchCauses SplitGlitchCauses(const Listening& listening, const std::vector<ArrivedPacket>& packets,
                               double allowedLateness);

}  // namespace heard
