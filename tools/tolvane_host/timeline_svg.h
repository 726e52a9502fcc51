#pragma once
// Draws arrivals, the ring level and the delivered audio over time as one SVG
// picture, so that a person sees jitter, bursts, outages and restarts at once.
#include <string>
#include <utility>
#include <vector>

#include "arrival_schedule.h"
#include "stream_report.h"

struct TimelineInput {
    const std::vector<PushRecord>* pushes;
    const DeliveryRecorder* recorder;
    const StreamReport* report;
    std::vector<std::pair<double, double>> outages;  // start, length in seconds
    double sampleRate;
};

bool WriteTimelineSvg(const std::string& path, const TimelineInput& in);
