#pragma once
// ArrivalEstimator: learns how the host's audio arrives, so that the
// adaptive mode can hold the least buffer that plays it without running dry.
//
// How it works. Every push is an arrival of some samples at some time. Had
// the sender's audio come on a steady schedule, the n-th sample would arrive
// at t0 + n / 8000 s; so for an arrival at time t carrying the samples from n
// on, its "transit" x = t - n / 8000 is constant on a steady schedule and
// grows by exactly the time the arrival is late. The estimator keeps a
// baseline b, the transit of the arrivals that came earliest, and takes
// lateness = x - b, never negative, for each arrival.
//
//   - The baseline follows the earliest arrivals at once (x below b: the
//     sender's clock runs fast, or the arrivals so far were all late). It
//     also creeps up by 1.2 % of the time passed, so that a sender whose
//     clock runs up to 1 % slow (its x grows by 10 ms a second) is followed,
//     and every second it is raised by the least lateness seen in that second
//     when that is above 0: audio lost on the way (x jumps up for good) is
//     forgotten within 2 s instead of counting as lateness for ever.
//   - A loss is mostly told at once, before it counts: the arrival after it
//     and the next one both seem late by as much, where a late arrival is
//     followed by one on time (or by the held-back rest coming together). So
//     an arrival's lateness is counted only when the next arrival comes; if
//     that one is as late (within twice the jitter, at least 5 ms) and both
//     are well beyond what the percentile covers (twice it, at least 30 ms),
//     the schedule moved: the baseline takes the step and neither counts as
//     late. (A route that adds delay for good is the same to the buffer.)
//   - An arrival after a gap of more than 1 s (an outage) starts a new
//     schedule: the sender may have lost or restarted its audio.
//   - Pushes that come within 2 ms of each other are one arrival: a burst of
//     held-back packets is one late event, not fifteen, and a packet split
//     into several pushes counts once.
//   - The lateness of each arrival goes into a histogram of 1 ms bins whose
//     weights halve every 5 s, so that what was seen recently counts and a
//     past spell of late packets fades. Lateness() is its 99th percentile:
//     the buffer that covers all but the rarest late arrivals (those make
//     an underrun each, and do not raise the latency for everyone). One
//     prior entry at 10 ms stands for the arrivals not yet seen; it is
//     outweighed after about a hundred of them.
//   - Regular shapes cost nothing: 100 ms of audio every 100 ms, or 60 ms
//     packets, arrive on a steady schedule of their own, so their lateness
//     is 0; the buffer they need is measured where it matters, just before
//     each arrival (adaptive_playout.h).
//   - Jitter() is RFC 3550's interarrival jitter, J += (|D| - J) / 16 with D
//     the change of transit between consecutive arrivals, for the status.
//
// Times are in 100 ns units. Thread: the stream's worker only (or a test).
#include <array>
#include <cstdint>

class ArrivalEstimator {
public:
    ArrivalEstimator() { Reset(); }

    void Reset();
    // One push: `samples` arrived at `time` (not earlier than the last).
    // Returns the lateness of this arrival, in 100 ns units.
    std::int64_t Add(std::int64_t time, std::uint32_t samples);

    // The 99th percentile of recent lateness.
    std::int64_t Lateness() const { return percentile_; }
    // RFC 3550's interarrival jitter.
    std::int64_t Jitter() const { return static_cast<std::int64_t>(jitter_); }
    // The largest arrival of the last few seconds, in samples.
    std::uint32_t LargestArrival() const { return largest_ > previousLargest_ ? largest_ : previousLargest_; }

    static constexpr std::int64_t kUnitsPerSecond = 10000000;
    static constexpr std::int64_t kUnitsPerSample = kUnitsPerSecond / 8000;
    static constexpr std::int64_t kMerge = 20000;  // 2 ms
    static constexpr std::int64_t kOutage = kUnitsPerSecond;  // 1 s
    static constexpr std::int64_t kWindow = kUnitsPerSecond;
    static constexpr double kMoveFrom = 300000;  // 30 ms
    static constexpr double kMoveTolerance = 50000;  // 5 ms
    static constexpr double kCreep = 0.012;
    static constexpr double kHalfLifeSeconds = 5.0;
    static constexpr double kPercentile = 0.99;
    static constexpr int kBins = 1000;  // 1 ms each; the last holds everything later

private:
    void Forget(std::int64_t elapsed);
    void Count(std::int64_t lateness);

    bool started_ = false;
    std::int64_t lastTime_ = 0;  // of the last push
    std::int64_t eventTime_ = 0;  // of the first push of the current arrival
    std::uint32_t eventSamples_ = 0;  // and the samples of all its pushes
    double received_ = 0;  // 100 ns units of audio before the current push
    double baseline_ = 0;
    double lastTransit_ = 0;
    double jitter_ = 0;
    std::int64_t windowStart_ = 0;
    double windowLeast_ = 0;
    bool windowSeen_ = false;
    bool pending_ = false;  // the last arrival's lateness is not counted yet
    double pendingLateness_ = 0;
    double jitterBeforePending_ = 0;

    std::array<double, kBins> bins_{};
    double total_ = 0;
    std::int64_t lastForget_ = 0;
    std::int64_t percentile_ = 0;

    std::uint32_t largest_ = 0, previousLargest_ = 0;
    std::int64_t largestSince_ = 0;
};
