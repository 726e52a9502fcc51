#pragma once
// Turns what the host pushed and what the pin delivered into the figures of
// the summary and the series of the picture. Runs after streaming ended.
#include <cstdint>
#include <string>
#include <vector>

#include "delivery_recorder.h"

struct PushRecord {
    double wallSeconds;
    uint32_t offeredSamples;
    uint32_t takenSamples;
    double sentSeconds;  // the packet's place in the audio: when the sender sent it
};

enum class ChunkKind { Audio, Prebuffer, Underrun };

struct LevelPoint {
    double seconds;
    int64_t samples;
};

struct StreamReport {
    uint64_t offeredSamples = 0, acceptedSamples = 0, lostInNetworkSamples = 0;
    uint64_t audioSamples = 0, prebufferChunks = 0, underrunSlices = 0, underrunSamples = 0, restarts = 0;
    uint64_t deliveredSamples = 0;
    bool audioMatchesAccepted = false;
    uint64_t droppedByFilter = 0;  // cut from backlogs by the paced or adaptive mode
    bool resampled = false;  // the adaptive mode: delivered samples are not the pushed ones
    bool firstChunkMarked = false;
    std::vector<double> latencies;  // push to delivery, seconds, one per audio chunk
    std::vector<ChunkKind> kinds;  // per delivered chunk
    std::vector<LevelPoint> ringLevel;

    double LatencyPercentile(double p) const;
    std::string Text(double sampleRate) const;
};

// `droppedByFilter`: samples the filter says it dropped; the delivered audio
// must then be the accepted audio less exactly that many, in order. With
// `resampled` the delivered audio is not compared (and has no push-to-
// delivery latency); the ring's level is then estimated in proportion.
StreamReport BuildReport(const std::vector<PushRecord>& pushes, const std::vector<int16_t>& accepted,
                         const DeliveryRecorder& recorder, uint64_t lostInNetworkSamples,
                         uint64_t droppedByFilter = 0, bool resampled = false);
