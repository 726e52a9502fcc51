#pragma once
// Draws arrivals, the ring level, the delivered audio and, when measured, the
// heard audio over time as one SVG picture, so that a person sees jitter,
// bursts, outages, restarts and glitches at once. Audio lost in the network
// is drawn where it falls in each lane: at its send time in the arrivals and
// ring lanes, between the audio before and after it in the delivered and
// heard lanes. Runs after streaming ended.
#include <string>
#include <utility>
#include <vector>

#include "arrival_schedule.h"
#include "listening.h"
#include "stream_report.h"

struct TimelineInput {
    const std::vector<PushRecord>* pushes;
    const DeliveryRecorder* recorder;
    const StreamReport* report;
    std::vector<std::pair<double, double>> outages;  // start, length in seconds of the sender's audio
    double sampleRate;
    // What the sink played, sample 0 at the session's start; may be null.
    const std::vector<int16_t>* heard = nullptr;
    const heard::Listening* listening = nullptr;
    double deviceStartSeconds = -1;  // when the sink played its first sample; < 0: unknown
};

bool WriteTimelineSvg(const std::string& path, const TimelineInput& in);
