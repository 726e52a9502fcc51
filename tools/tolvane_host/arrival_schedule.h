#pragma once
// Plans when each 20 ms packet of the host's audio "arrives from the network":
// jitter on every packet, one burst (late packets arriving together), a short
// outage (packets lost, longer than the prebuffer) and optionally a long one
// (longer than the filter's underrun allowance, so delivery restarts).
#include <cstdint>
#include <vector>

struct Packet {
    uint32_t firstSample;  // index into the host's audio
    uint32_t sampleCount;
    double arrivalSeconds;  // from the start of streaming
};

struct ArrivalPlan {
    double jitterSeconds = 0.012;  // uniform extra delay per packet
    double burstStart = 3.0, burstLength = 0.4;
    double shortOutageStart = 6.0, shortOutageLength = 0.3;
    double longOutageStart = 9.0, longOutageLength = 5.6;  // 0 length: none
    uint32_t seed = 12345;
};

// Packets that are lost in an outage are not in the result.
std::vector<Packet> PlanArrivals(uint32_t totalSamples, uint32_t sampleRate, const ArrivalPlan& plan);
