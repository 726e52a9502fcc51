#include "adaptive_playout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <speex/speex_resampler.h>

namespace {

constexpr double kUnitsPerSecond = 10000000.0;
constexpr double kSmoothing = 1000000.0;  // 0.1 s
// The rate goes to the resampler at most this often, and only when it moved
// by at least kRateQuantum: each change recomputes the resampler's filter.
constexpr std::int64_t kRateInterval = 500000;  // 50 ms
constexpr double kRateQuantum = 20e-6;
constexpr std::uint32_t kLookahead = 160;  // 20 ms staged beyond the piece, for silence to be found in
// Rates go to the resampler as n / 50000 (steps of 20 ppm): speexdsp
// rescales its fractional position by the new denominator over the old in
// 32 bits, which larger denominators overflow.
constexpr std::uint32_t kRateDenominator = 50000;
const std::int16_t kZeros[1024] = {};

}  // namespace

void AdaptivePlayout::ResamplerDeleter::operator()(SpeexResamplerState_* state) const {
    speex_resampler_destroy(state);
}

AdaptivePlayout::AdaptivePlayout() {
    int error = 0;
    // Made at the fastest rate used here (catching up), so that the
    // interpolating filter's table, the largest the rates used here need, is
    // allocated now and never while playing.
    const auto fastest = static_cast<std::uint32_t>(kRateDenominator * (1 + RateController::kCatchUpBound));
    resampler_.reset(
        speex_resampler_init_frac(1, fastest, kRateDenominator, 8000, 8000, kQuality, &error));
    if (!resampler_) return;
    speex_resampler_set_rate_frac(resampler_.get(), 1, 1, 8000, 8000);
    // Read once, at the rates of drift, for any thread to ask: catching up
    // lengthens the filter by half a millisecond, which is not worth a
    // figure that moves.
    resamplerDelay_ = speex_resampler_get_input_latency(resampler_.get()) * kUnitsPerSample;
}

AdaptivePlayout::~AdaptivePlayout() = default;

void AdaptivePlayout::SetBounds(std::int64_t least, std::int64_t greatest, std::int64_t extra) {
    least_ = least + extra;
    greatest_ = greatest + extra;
    extra_ = extra;
}

void AdaptivePlayout::Begin() {
    estimator_.Reset();
    controller_.Reset();
    starting_ = true;
    flowing_ = false;
    holding_ = false;
    afterAudio_ = false;
    dryArrival_ = false;
    measured_ = false;
    measureFrom_ = std::numeric_limits<std::int64_t>::max();
    ceiling_ = 0;
    stagedCount_ = 0;
    arrivedSincePiece_ = 0;
    rateBalance_ = 0;
    if (resampler_) {
        speex_resampler_reset_mem(resampler_.get());
        speex_resampler_set_rate_frac(resampler_.get(), 1, 1, 8000, 8000);
    }
    appliedRate_ = 0;
    figureRate_ = 0;
    target_ = WantedTarget();
    figureTarget_ = target_;
}

void AdaptivePlayout::Resume(std::int64_t now) {
    // Arrivals during the pause found nothing played: no reading of them.
    measured_ = false;
    measureFrom_ = now;
    lastPiece_ = now;
    starting_ = true;
}

std::int64_t AdaptivePlayout::WantedTarget() const {
    return std::clamp(estimator_.Lateness() + kSafety + extra_, least_, greatest_);
}

void AdaptivePlayout::FollowTarget(double dt) {
    const std::int64_t wanted = WantedTarget();
    const auto fall = static_cast<std::int64_t>(kTargetFallPerSecond * dt);
    target_ = wanted >= target_ ? wanted : std::max(wanted, target_ - fall);
    figureTarget_ = target_;
}

void AdaptivePlayout::OnArrival(std::int64_t time, std::uint32_t samples) {
    const std::int64_t lateness = estimator_.Add(time, samples);
    figureLateness_ = estimator_.Lateness();
    figureJitter_ = estimator_.Jitter();
    figureLargest_ = estimator_.LargestArrival();
    FollowTarget(0);
    if (!flowing_ && !dryArrival_) {
        dryArrival_ = true;
        holdSince_ = time;
        holdLateness_ = lateness;
    }
    const double arrivedBefore = arrivedSincePiece_;
    arrivedSincePiece_ += samples;
    if (!flowing_ || time < measureFrom_) return;

    const double played = static_cast<double>(std::max<std::int64_t>(0, time - lastPiece_)) *
        (1 + appliedRate_) / kUnitsPerSample;
    const double before = std::max(0.0, heldAfterPiece_ + arrivedBefore - played);
    const double reading = before * kUnitsPerSample + static_cast<double>(lateness);
    if (!measured_ || std::fabs(reading - level_) > kJump) {
        // A burst or a gap moves the level at once; only the small noise of
        // the readings is smoothed.
        jumped_ = measured_;
        level_ = reading;
        measured_ = true;
    } else {
        jumped_ = false;
        const double elapsed = static_cast<double>(std::max<std::int64_t>(0, time - lastReading_));
        level_ += (reading - level_) * (1 - std::exp(-elapsed / kSmoothing));
    }
    lastReading_ = time;
}

void AdaptivePlayout::Produce(std::int64_t now, std::int16_t* out, std::uint32_t count,
                              PlayoutSource& source) {
    count = std::min(count, kMaxPiece);
    const double dt =
        static_cast<double>(std::clamp<std::int64_t>(now - lastPiece_, 0, 1000000)) / kUnitsPerSecond;
    FollowTarget(dt);
    const std::int64_t target = target_;
    const std::uint32_t buffered = source.Buffered();
    const std::uint32_t available = buffered + stagedCount_;
    const std::int64_t held = static_cast<std::int64_t>(available) * kUnitsPerSample;

    if (starting_) {
        // A start or a resume: what is held plays from this piece on and
        // is not cut; arrivals from here on are read.
        starting_ = false;
        measureFrom_ = now;
        ceiling_ = std::max(ceiling_, held);
        leastHeld_ = held;
        if (available > 0) {
            flowing_ = true;
            holding_ = false;
            afterAudio_ = true;
        }
    }
    if (!flowing_ && available > 0) {
        holding_ = true;
        const std::int64_t waited = (dryArrival_ ? now - holdSince_ + holdLateness_ : 0);
        if (!dryArrival_ || waited >= target ||
            held >= greatest_) {
            flowing_ = true;
            holding_ = false;
            afterAudio_ = true;
            measured_ = false;
            measureFrom_ = now;
        }
    }

    leastHeld_ = std::min(leastHeld_, held);
    std::int64_t surplus = 0;
    if (flowing_ && measured_) {
        // The limit follows the level down as it is shed, but not on one
        // reading that jumped: a host's push held up twice in a row can read
        // as audio lost on the way until its next push, and a limit lowered
        // by that would cut when the level reads right again.
        if (!jumped_)
            ceiling_ = std::max(greatest_, std::min<std::int64_t>(ceiling_, static_cast<std::int64_t>(level_)));
        // Cut to a little below the limit, so that the readings' noise does
        // not make a second cut right after. What is cut must be held, too:
        // an arrival after audio lost on the way reads as late until the
        // next one shows the schedule moved, and that is no backlog.
        const double backlog = std::min(level_, static_cast<double>(held));
        const bool piledUp = held > leastHeld_ + kPiledUp;
        if (piledUp && backlog > static_cast<double>(ceiling_ + kCutAllowance))
            Cut(source, backlog, std::max(target_, ceiling_ - 2 * kCutAllowance));
        surplus = static_cast<std::int64_t>(level_) - target;
        controller_.Update(static_cast<double>(surplus) / kUnitsPerSecond, dt);
    }
    ApplyRate(now);

    std::uint32_t produced = 0;
    if (flowing_) {
        Stage(static_cast<std::uint32_t>(std::ceil(count * (1 + appliedRate_))) + 2 + kLookahead, source);
        if (measured_ && surplus > kSilenceShedFrom) {
            const std::uint32_t removed =
                ShedSilence(static_cast<std::uint32_t>((surplus - kSafety) / kUnitsPerSample));
            level_ -= static_cast<double>(removed) * kUnitsPerSample;
        }
        const std::uint32_t consumed = Resample(staged_.data(), stagedCount_, out, count, &produced);
        std::memmove(staged_.data(), staged_.data() + consumed,
                     (stagedCount_ - consumed) * sizeof(std::int16_t));
        stagedCount_ -= consumed;
        rateBalance_ += static_cast<double>(consumed) - static_cast<double>(produced);
        const auto whole = static_cast<std::int64_t>(rateBalance_);
        if (whole != 0) {
            if (appliedRate_ >= 0 && whole > 0) shedByRate_ += whole;
            else if (appliedRate_ <= 0 && whole < 0) stretchedByRate_ += -whole;
            rateBalance_ -= static_cast<double>(whole);
        }
    }
    if (produced < count) {
        // Nothing (more) to play: silence goes through the resampler, which
        // so hands out the end of the audio it still holds.
        const bool wanted = afterAudio_ && !holding_;
        if (wanted) ++underrunPieces_;
        {
            if (flowing_) {
                flowing_ = source.Buffered() + stagedCount_ > 0;
                if (!flowing_) dryArrival_ = false;
            }
        }
        while (produced < count) {
            std::uint32_t made = 0;
            const std::uint32_t fed =
                Resample(kZeros, sizeof(kZeros) / sizeof(kZeros[0]), out + produced, count - produced, &made);
            if (wanted) underrunSamples_ += fed;
            if (made == 0) {
                std::memset(out + produced, 0, (count - produced) * sizeof(std::int16_t));
                break;
            }
            produced += made;
        }
    }

    lastPiece_ = now;
    heldAfterPiece_ = source.Buffered() + stagedCount_;
    arrivedSincePiece_ = 0;
    figureHeld_ = static_cast<std::int64_t>(heldAfterPiece_) * kUnitsPerSample;
}

void AdaptivePlayout::ApplyRate(std::int64_t now) {
    const double wanted = controller_.Rate();
    if (!resampler_ || std::fabs(wanted - appliedRate_) < kRateQuantum || now - rateSetAt_ < kRateInterval)
        return;
    const auto numerator = static_cast<std::uint32_t>(std::lround(kRateDenominator * (1 + wanted)));
    speex_resampler_set_rate_frac(resampler_.get(), numerator, kRateDenominator, 8000, 8000);
    appliedRate_ = static_cast<double>(numerator) / kRateDenominator - 1;
    rateSetAt_ = now;
    figureRate_ = static_cast<std::int32_t>(std::lround(appliedRate_ * 1e6));
}

void AdaptivePlayout::Stage(std::uint32_t wanted, PlayoutSource& source) {
    wanted = std::min<std::uint32_t>(wanted, static_cast<std::uint32_t>(staged_.size()));
    if (stagedCount_ >= wanted) return;
    stagedCount_ += source.Consume(staged_.data() + stagedCount_, wanted - stagedCount_);
}

std::uint32_t AdaptivePlayout::ShedSilence(std::uint32_t most) {
    std::uint32_t removed = 0;
    std::uint32_t at = 0;
    while (at < stagedCount_ && removed < most) {
        if (std::abs(staged_[at]) > kSilentLevel) {
            ++at;
            continue;
        }
        std::uint32_t end = at;
        while (end < stagedCount_ && std::abs(staged_[end]) <= kSilentLevel) ++end;
        const std::uint32_t run = end - at;
        if (run >= kSilentRun) {
            const std::uint32_t take = std::min(run - 2 * kSilenceKept, most - removed);
            const std::uint32_t from = at + kSilenceKept;
            std::memmove(staged_.data() + from, staged_.data() + from + take,
                         (stagedCount_ - from - take) * sizeof(std::int16_t));
            stagedCount_ -= take;
            removed += take;
            end -= take;
        }
        at = end;
    }
    shedInSilence_ += removed;
    return removed;
}

void AdaptivePlayout::Cut(PlayoutSource& source, double backlog, std::int64_t level) {
    auto drop = static_cast<std::uint32_t>((backlog - static_cast<double>(level)) / kUnitsPerSample);
    // The oldest first: what is staged, then the ring.
    const std::uint32_t fromStage = std::min(drop, stagedCount_);
    std::memmove(staged_.data(), staged_.data() + fromStage,
                 (stagedCount_ - fromStage) * sizeof(std::int16_t));
    stagedCount_ -= fromStage;
    const std::uint32_t fromRing = source.Consume(nullptr, drop - fromStage);
    drop = fromStage + fromRing;
    if (drop == 0) return;
    ++cuts_;
    cutSamples_ += drop;
    level_ -= static_cast<double>(drop) * kUnitsPerSample;
}

std::uint32_t AdaptivePlayout::Resample(const std::int16_t* in, std::uint32_t available, std::int16_t* out,
                                        std::uint32_t count, std::uint32_t* produced) {
    if (!resampler_ || available == 0 || count == 0) return 0;
    spx_uint32_t inLength = available;
    spx_uint32_t outLength = count;
    speex_resampler_process_int(resampler_.get(), 0, in, &inLength, out, &outLength);
    *produced += outLength;
    return inLength;
}

AdaptivePlayout::Figures AdaptivePlayout::Snapshot() const {
    Figures f;
    f.target = figureTarget_;
    f.held = figureHeld_;
    f.jitter = figureJitter_;
    f.lateness = figureLateness_;
    f.largestArrival = figureLargest_;
    f.ratePpm = figureRate_;
    f.shedByRate = shedByRate_;
    f.stretchedByRate = stretchedByRate_;
    f.shedInSilence = shedInSilence_;
    f.cut = cutSamples_;
    f.cuts = cuts_;
    f.underrunPieces = underrunPieces_;
    f.underrun = underrunSamples_;
    return f;
}
