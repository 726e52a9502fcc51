#include "glitch_cause.h"

#include <algorithm>
#include <deque>
#include <limits>

namespace heard {

std::vector<double> LateOrLost(const std::vector<ArrivedPacket>& packets, double allowedLateness) {
    constexpr double kWindow = 2.0;  // seconds of arrivals that set the expected delay
    std::vector<double> marked;
    // The least delay (push less send time) over the window: a deque of
    // candidates, delays ascending from its front.
    std::deque<size_t> least;
    for (size_t i = 0; i < packets.size(); ++i) {
        const ArrivedPacket& p = packets[i];
        const double delay = p.pushedAt - p.sentAt;
        while (!least.empty() && packets[least.front()].pushedAt < p.pushedAt - kWindow) least.pop_front();
        while (!least.empty() && packets[least.back()].pushedAt - packets[least.back()].sentAt >= delay)
            least.pop_back();
        least.push_back(i);
        const double expected = packets[least.front()].pushedAt - packets[least.front()].sentAt;
        const bool late = delay - expected > allowedLateness;
        const bool lost = i > 0 && packets[i - 1].samples > 0 &&
            p.sentAt > packets[i - 1].sentAt + packets[i - 1].samples / 8000.0 + 0.001;
        if (late || lost) marked.push_back(p.sentAt);
    }
    std::sort(marked.begin(), marked.end());
    return marked;
}

bool NetworkNear(const std::vector<double>& lateOrLost, double sentAt, double length) {
    constexpr double kBefore = 1.0, kAfter = 0.25;
    const auto first = std::lower_bound(lateOrLost.begin(), lateOrLost.end(), sentAt - kBefore);
    return first != lateOrLost.end() && *first <= sentAt + length + kAfter;
}

GlitchCauses SplitGlitchCauses(const Listening& listening, const std::vector<ArrivedPacket>& packets,
                               double allowedLateness) {
    double earliest = std::numeric_limits<double>::infinity();
    for (const ArrivedPacket& p : packets) earliest = std::min(earliest, p.pushedAt - p.sentAt);
    const std::vector<double> marked = LateOrLost(packets, allowedLateness);
    const double latency = listening.latency.empty() ? 0 : listening.LatencyPercentile(0.5);
    GlitchCauses causes;
    for (const Glitch& g : listening.glitches) {
        // The audio that was due where the glitch is heard, by its place in
        // the sender's audio: what a packet sent then would have been.
        const double sentAt = g.heardAt - latency - earliest;
        const double length = g.kind == Glitch::Kind::Silence ? double(g.samples) / 8000.0 : 0.0;
        ++(NetworkNear(marked, sentAt, length) ? causes.network : causes.other);
    }
    return causes;
}

}  // namespace heard
