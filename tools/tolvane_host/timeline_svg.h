#pragma once
// Draws arrivals, the ring level, the delivered audio and, when measured,
// the push-to-ear latency and the heard audio over time as one SVG picture,
// so that a person sees jitter, bursts, outages, restarts and audible events
// at once; time 0 is the first push. Audio lost in the network is drawn
// where it falls in each lane: at its send time in the arrivals and ring
// lanes, between the audio before and after it in the delivered and heard
// lanes. A run without a filter (the floors) has no ring or delivered lane;
// a filter that reports its rate correction gets a lane for it. Runs after streaming ended.
#include <string>
#include <utility>
#include <vector>

#include "arrival_schedule.h"
#include "listening.h"
#include "playout.h"
#include "stream_report.h"

struct TimelineInput {
    std::string title;
    const std::vector<PushRecord>* pushes = nullptr;
    const DeliveryRecorder* recorder = nullptr;  // null: no ring or delivered lane
    const StreamReport* report = nullptr;
    std::vector<std::pair<double, double>> outages;  // start, length in seconds of the sender's audio
    double runAt = 0;  // when the graph ran, seconds after the first push
    double sampleRate = 8000;
    // What the sink played, sample 0 at the session's start; may be null.
    const std::vector<int16_t>* heard = nullptr;
    const heard::Listening* listening = nullptr;
    const heard::Playout* playout = nullptr;  // latency and audible events; may be null
    double deviceStartSeconds = -1;  // when the sink played its first sample; < 0: unknown
    // The filter's rate correction over time (seconds, per cent), when it
    // reports one (the adaptive mode); empty: no lane.
    std::vector<std::pair<double, double>> rateCorrection;
};

bool WriteTimelineSvg(const std::string& path, const TimelineInput& in);
