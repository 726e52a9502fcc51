#include "arrival_estimator.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int64_t kUnitsPerMillisecond = 10000;
constexpr int kPriorBin = 10;  // 10 ms
constexpr std::int64_t kLargestWindow = 5 * ArrivalEstimator::kUnitsPerSecond;

}  // namespace

void ArrivalEstimator::Reset() {
    started_ = false;
    pending_ = false;
    received_ = 0;
    jitter_ = 0;
    windowSeen_ = false;
    bins_.fill(0);
    bins_[kPriorBin] = 1;
    total_ = 1;
    percentile_ = (kPriorBin + 1) * kUnitsPerMillisecond;
    largest_ = previousLargest_ = 0;
}

std::int64_t ArrivalEstimator::Add(std::int64_t time, std::uint32_t samples) {
    const double transit = static_cast<double>(time) - received_;
    received_ += static_cast<double>(samples) * kUnitsPerSample;

    if (!started_ || time - largestSince_ >= kLargestWindow) {
        previousLargest_ = started_ ? largest_ : 0;
        largest_ = 0;
        largestSince_ = time;
    }
    const bool sameArrival = started_ && time - eventTime_ <= kMerge;
    const bool outage = started_ && time - lastTime_ > kOutage;
    if (!started_ || outage) {
        // A new schedule, this arrival on time.
        started_ = true;
        pending_ = false;
        baseline_ = transit;
        lastTransit_ = transit;
        windowStart_ = time;
        windowSeen_ = false;
        lastForget_ = time;
        eventTime_ = time;
        eventSamples_ = samples;
        lastTime_ = time;
        largest_ = std::max(largest_, samples);
        return 0;
    }

    const std::int64_t elapsed = time - lastTime_;
    lastTime_ = time;
    if (sameArrival) {
        // More of an arrival already counted: its audio came with it.
        eventSamples_ += samples;
        largest_ = std::max(largest_, eventSamples_);
        const double lateness = transit - baseline_;
        return lateness > 0 ? static_cast<std::int64_t>(lateness) : 0;
    }
    largest_ = std::max(largest_, samples);
    eventTime_ = time;
    eventSamples_ = samples;

    baseline_ = std::min(transit, baseline_ + kCreep * static_cast<double>(elapsed));
    double lateness = transit - baseline_;
    double before = -1;  // the last arrival's lateness, now that this one tells what it was
    if (pending_) {
        before = pendingLateness_;
        const double tolerance = std::max(kMoveTolerance, 2 * jitter_);
        const double far = std::max(kMoveFrom, 2 * static_cast<double>(percentile_));
        if (before >= far && lateness >= far && std::fabs(lateness - before) <= tolerance) {
            // Audio lost on the way: the schedule moved under both.
            const double step = std::min(before, lateness);
            baseline_ += step;
            lateness -= step;
            before -= step;
            jitter_ = jitterBeforePending_;  // the step was no jitter either
        }
    }
    windowLeast_ = windowSeen_ ? std::min(windowLeast_, lateness) : lateness;
    windowSeen_ = true;
    if (time - windowStart_ >= kWindow) {
        // Nothing in the window came on time by the baseline: the schedule
        // itself moved (audio lost on the way), not every arrival was late.
        if (windowLeast_ > 0) {
            baseline_ += windowLeast_;
            lateness -= windowLeast_;
        }
        windowStart_ = time;
        windowSeen_ = false;
    }

    jitterBeforePending_ = jitter_;
    const double change = std::fabs(transit - lastTransit_);
    lastTransit_ = transit;
    jitter_ += (change - jitter_) / 16.0;

    Forget(time - lastForget_);
    lastForget_ = time;
    if (before >= 0) Count(static_cast<std::int64_t>(before));
    pending_ = true;
    pendingLateness_ = lateness;
    return static_cast<std::int64_t>(lateness);
}

void ArrivalEstimator::Forget(std::int64_t elapsed) {
    if (elapsed <= 0) return;
    const double keep = std::exp2(-static_cast<double>(elapsed) / (kHalfLifeSeconds * kUnitsPerSecond));
    for (double& bin : bins_) bin *= keep;
    total_ *= keep;
}

void ArrivalEstimator::Count(std::int64_t lateness) {
    const std::int64_t bin = std::clamp<std::int64_t>(lateness / kUnitsPerMillisecond, 0, kBins - 1);
    bins_[static_cast<size_t>(bin)] += 1;
    total_ += 1;
    const double wanted = kPercentile * total_;
    double sum = 0;
    int at = 0;
    for (; at < kBins - 1; ++at) {
        sum += bins_[static_cast<size_t>(at)];
        if (sum >= wanted) break;
    }
    percentile_ = (at + 1) * kUnitsPerMillisecond;
}
