#pragma once
// Tells which of a listener's glitches the network caused: a glitch is the
// network's when audio due around it (from a second before the glitch's
// audio to just after its end, by the sender's time) arrived late or was
// lost. A packet is late when it came more than `allowedLateness` after the
// earliest arrival of the two seconds before it would have it (its push
// time less its send time, against the least of those: a sender whose clock
// drifts shifts that least value slowly, and is not late for it); audio is
// lost where a packet's send time lies beyond the end of the one before it.
// The glitch's audio is placed in the sender's time by its heard time less
// the median push-to-ear latency and the earliest arrival's delay. Caller's
// thread.
#include <cstdint>
#include <vector>

#include "listening.h"

namespace heard {

struct ArrivedPacket {
    double pushedAt;  // when the host pushed it
    double sentAt;  // when the sender sent it (its place in the audio)
    uint32_t samples = 0;  // of the sender's audio it carries (0: unknown, no loss is seen after it)
};

// Send times of the packets that arrived late, and of the first packet after
// each loss, ascending.
std::vector<double> LateOrLost(const std::vector<ArrivedPacket>& packets, double allowedLateness);

// Whether a late or lost packet falls in [sentAt - 1 s, sentAt + length + 0.25 s].
bool NetworkNear(const std::vector<double>& lateOrLost, double sentAt, double length);

struct GlitchCauses {
    uint64_t network = 0;
    uint64_t other = 0;
};

GlitchCauses SplitGlitchCauses(const Listening& listening, const std::vector<ArrivedPacket>& packets,
                               double allowedLateness);

}  // namespace heard
