#pragma once
// AdaptivePlayout: the adaptive mode's playing of the held audio, one piece
// at a time: how much to hold (the target), how fast to play it (the rate),
// and what to do with too much or too little. It is portable (no platform
// calls): the stream's worker hands it the arrivals and asks for pieces, and
// native tests drive it with made-up arrivals under the sanitizers.
//
// The measure. What decides whether audio plays without a gap is how much
// is held just before each arrival: the arrival's first sample plays that
// long after it came. For an arrival of lateness l (arrival_estimator.h)
// that level is m - l, where m is the level the arrival would have found
// had it come on time. So each arrival gives one reading of
//
//     m = (audio held just before it) + (its lateness),
//
// in which the jitter cancels: a late arrival finds less held and is later
// by as much. "Held just before it" counts the ring and the audio staged for
// the resampler, less what has been played since the last piece (pieces go
// out one at a time; between them the player is taken to consume steadily).
// The readings are smoothed over 0.1 s into M, except that one more than
// 30 ms off (a burst, audio after a gap) is taken at once.
//
// The target. An arrival as late as the estimator's 99th percentile must
// still find audio held, so the target level is that lateness plus 6 ms
// (what the rate controller may lag behind a sender whose clock changes),
// within the host's bounds. It rises at once and falls by at most 4 ms a
// second, so that the level is brought down gently, never below the audio
// the next arrival needs. Bursts and long packets need no more: their
// arrivals are on their own steady schedule, and the audio a burst brings
// is above the level measured before it, played out until the next one.
//
// The means, in order of preference:
//   - Rate. M - target steers the rate controller (rate_controller.h), and
//     the held audio goes through speexdsp's resampler at 1 + rate input
//     samples per output sample: a drifting sender is followed and a
//     surplus is shed (or a shortfall made up) without a gap or a cut; a
//     large surplus at up to 7 %, so that a spike's backlog is gone within
//     5 s.
//   - Silence. While more than 5 ms above the target, stretches of at least
//     10 ms that are silent (no sample beyond +-32) in the audio about to be
//     played are shortened, keeping 2.5 ms at each end, by up to the surplus.
//   - Cut, the last resort: a level above the host's greatest target (plus
//     10 ms), with as much held, drops the oldest audio down to 20 ms below
//     it (so that the readings' noise does not make a second cut), counted.
//     The audio held when the session starts or runs again after a pause is
//     never cut: the limit is at least that level, and comes down only as
//     the level is shed. And a cut needs audio that piled up: over 30 ms more
//     held than the least held at a piece since that start. While
//     silence is shed the level reads low for a few pieces and then jumps
//     back to what is held; the limit had followed it down, and without this
//     the jump alone would cut what waited at the start.
//
// Starting and running dry. Audio held at the start of a session is played
// from its first piece on. After a dry spell (nothing held) the audio that
// comes waits until its first sample would have waited the target had it
// been on time (what a burst brings on top is held with it), so the next
// arrival finds the target's worth; an arrival later than the target plays
// at once, and so does more than the greatest target. When the audio runs out
// the resampler is fed silence, so the last samples it holds are heard and
// the stream goes on without a seam.
//
// Thread: the stream's worker (or a test), except the figures, which any
// thread may read.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "arrival_estimator.h"
#include "rate_controller.h"

struct SpeexResamplerState_;

// The held audio the playout takes from (the jitter buffer, or a test's).
class PlayoutSource {
public:
    virtual std::uint32_t Buffered() = 0;
    // Copies up to `count` of the oldest samples to `destination` (or, when
    // it is null, only drops them); returns how many.
    virtual std::uint32_t Consume(std::int16_t* destination, std::uint32_t count) = 0;

protected:
    ~PlayoutSource() = default;
};

class AdaptivePlayout {
public:
    // The figures a host reads, all since creation except the current ones.
    struct Figures {
        std::int64_t target = 0, held = 0, jitter = 0, lateness = 0;  // 100 ns units
        std::uint32_t largestArrival = 0;  // samples
        std::int32_t ratePpm = 0;
        std::int64_t shedByRate = 0, stretchedByRate = 0, shedInSilence = 0, cut = 0;  // samples
        std::int32_t cuts = 0, underrunPieces = 0;
        std::int64_t underrun = 0;  // samples
    };

    AdaptivePlayout();
    ~AdaptivePlayout();
    AdaptivePlayout(const AdaptivePlayout&) = delete;
    AdaptivePlayout& operator=(const AdaptivePlayout&) = delete;

    // False when the resampler could not be had (no memory).
    bool Ready() const { return resampler_ != nullptr; }

    // The least and greatest target level, 100 ns units of held audio, and
    // how much more to hold on top of the target (a host's stream offset).
    void SetBounds(std::int64_t least, std::int64_t greatest, std::int64_t extra = 0);
    // A new session: nothing learnt is kept but the figures.
    void Begin();
    // Playing again after a pause at `now`: what is held then is not cut.
    void Resume(std::int64_t now);
    // One push (from the arrival log), in time order.
    void OnArrival(std::int64_t time, std::uint32_t samples);
    // Writes the `count` samples (at most kMaxPiece) that play next.
    void Produce(std::int64_t now, std::int16_t* out, std::uint32_t count, PlayoutSource& source);

    std::int64_t TargetLevel() const { return target_; }
    // How much later than its place in the held audio a sample comes out of
    // the resampler (half its filter), 100 ns units.
    std::int64_t ResamplerDelay() const { return resamplerDelay_; }
    Figures Snapshot() const;

    static constexpr std::uint32_t kMaxPiece = 800;
    static constexpr std::int64_t kUnitsPerSample = ArrivalEstimator::kUnitsPerSample;
    static constexpr std::int64_t kSafety = 60000;  // 6 ms
    static constexpr std::int64_t kTargetFallPerSecond = 40000;  // 4 ms
    static constexpr std::int64_t kCutAllowance = 100000;  // 10 ms
    // More than a 20 ms packet that comes just before a piece or just after it.
    static constexpr std::int64_t kPiledUp = 300000;  // 30 ms
    static constexpr double kJump = 300000;  // 30 ms: a reading this far off is taken at once
    static constexpr std::int64_t kSilenceShedFrom = 50000;  // 5 ms
    static constexpr std::int16_t kSilentLevel = 32;
    static constexpr std::uint32_t kSilentRun = 80;  // 10 ms
    static constexpr std::uint32_t kSilenceKept = 20;  // 2.5 ms at each end
    static constexpr int kQuality = 3;  // speexdsp's VoIP quality

private:
    struct ResamplerDeleter {
        void operator()(SpeexResamplerState_* state) const;
    };

    void ApplyRate(std::int64_t now);
    void Stage(std::uint32_t wanted, PlayoutSource& source);
    std::uint32_t ShedSilence(std::uint32_t most);
    // Drops the oldest of a `backlog` (100 ns units) down to `level`.
    void Cut(PlayoutSource& source, double backlog, std::int64_t level);
    // Resamples from `in` (`available` samples) into out; returns samples
    // consumed and adds to *produced.
    std::uint32_t Resample(const std::int16_t* in, std::uint32_t available, std::int16_t* out,
                           std::uint32_t count, std::uint32_t* produced);

    std::unique_ptr<SpeexResamplerState_, ResamplerDeleter> resampler_;
    std::int64_t resamplerDelay_ = 0;
    ArrivalEstimator estimator_;
    RateController controller_;

    // The target the estimator asks for now, and the one in force.
    std::int64_t WantedTarget() const;
    void FollowTarget(double dt);

    std::int64_t least_ = 0, greatest_ = 0, extra_ = 0;
    std::int64_t target_ = 0;
    bool starting_ = true;  // no piece yet this session
    bool flowing_ = false;  // audio plays; else a dry spell (or before the first)
    bool holding_ = false;  // audio came after a dry spell and waits
    std::int64_t holdSince_ = 0, holdLateness_ = 0;
    bool dryArrival_ = false;  // an arrival since the dry spell began
    bool afterAudio_ = false;  // audio has played this session: silence now is an underrun

    bool measured_ = false;
    bool jumped_ = false;  // the last reading moved the level at once
    double level_ = 0;  // M, 100 ns units
    std::int64_t lastReading_ = 0;
    std::int64_t measureFrom_ = 0;  // arrivals before this are not read
    std::int64_t ceiling_ = 0;  // the cut's limit for audio held at a start
    std::int64_t leastHeld_ = 0;  // the least held (staged too) at a piece since that start

    std::int64_t lastPiece_ = 0;  // when the last piece was produced
    double heldAfterPiece_ = 0;  // samples held right after it
    double arrivedSincePiece_ = 0;

    double appliedRate_ = 0;
    std::int64_t rateSetAt_ = 0;

    std::array<std::int16_t, 2048> staged_{};
    std::uint32_t stagedCount_ = 0;

    // Figures, written here, read anywhere.
    std::atomic<std::int64_t> figureTarget_{0}, figureHeld_{0}, figureJitter_{0}, figureLateness_{0};
    std::atomic<std::uint32_t> figureLargest_{0};
    std::atomic<std::int32_t> figureRate_{0};
    std::atomic<std::int64_t> shedByRate_{0}, stretchedByRate_{0}, shedInSilence_{0}, cutSamples_{0};
    std::atomic<std::int32_t> cuts_{0}, underrunPieces_{0};
    std::atomic<std::int64_t> underrunSamples_{0};
    double rateBalance_ = 0;  // samples consumed less produced, not yet counted
};
