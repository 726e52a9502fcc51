/*
 * Walks the audio in 20 ms steps and gives each packet that survives the outages an arrival time,
 * never earlier than the packet before it. The same seed and plan repeat the same schedule with
 * the same standard library.
 */
#include "arrival_schedule.h"

#include <algorithm>
#include <random>

std::vector<Packet> PlanArrivals(uint32_t totalSamples, uint32_t sampleRate, const ArrivalPlan& plan) {
    const uint32_t packetSamples = sampleRate / 50;  // 20 ms
    std::mt19937 random(plan.seed);
    std::uniform_real_distribution<double> jitter(0.0, plan.jitterSeconds);
    auto inside = [](double t, double start, double length) {
        return length > 0 && t >= start && t < start + length;
    };

    std::vector<Packet> packets;
    double lastArrival = 0;
    for (uint32_t first = 0; first < totalSamples; first += packetSamples) {
        const double sent = double(first) / sampleRate;
        if (inside(sent, plan.shortOutageStart, plan.shortOutageLength) ||
            inside(sent, plan.longOutageStart, plan.longOutageLength)) {
            continue;  // lost on the way
        }
        double arrival = sent + jitter(random);
        // Replaces the jittered time: with the default plan, packets sent from 3.0 s up to 3.4 s
        // all arrive at 3.4 s.
        if (inside(sent, plan.burstStart, plan.burstLength)) arrival = plan.burstStart + plan.burstLength;
        arrival = std::max(arrival, lastArrival);  // the network keeps the order
        lastArrival = arrival;
        // The last packet may be shorter than 20 ms.
        packets.push_back({first, std::min(packetSamples, totalSamples - first), arrival});
    }
    return packets;
}
