#include "glitch_cause.h"

#include <algorithm>
#include <limits>

namespace heard {

GlitchCauses SplitGlitchCauses(const Listening& listening, const std::vector<ArrivedPacket>& packets,
                               double allowedLateness) {
    constexpr double kBefore = 1.0, kAfter = 0.25;  // seconds of audio around the glitch
    double earliest = std::numeric_limits<double>::infinity();
    for (const ArrivedPacket& p : packets) earliest = std::min(earliest, p.pushedAt - p.sentAt);
    std::vector<double> late;  // send times of the late packets
    for (const ArrivedPacket& p : packets)
        if (p.pushedAt - p.sentAt - earliest > allowedLateness) late.push_back(p.sentAt);
    std::sort(late.begin(), late.end());

    const double latency = listening.latency.empty() ? 0 : listening.LatencyPercentile(0.5);
    GlitchCauses causes;
    for (const Glitch& g : listening.glitches) {
        // The audio that was due where the glitch is heard, by its place in
        // the sender's audio: what a packet sent then would have been.
        const double sentAt = g.heardAt - latency - earliest;
        const double length = g.kind == Glitch::Kind::Silence ? double(g.samples) / 8000.0 : 0.0;
        const auto first = std::lower_bound(late.begin(), late.end(), sentAt - kBefore);
        const bool network = first != late.end() && *first <= sentAt + length + kAfter;
        ++(network ? causes.network : causes.other);
    }
    return causes;
}

}  // namespace heard
