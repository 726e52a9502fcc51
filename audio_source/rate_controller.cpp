#include "rate_controller.h"

#include <algorithm>

double RateController::Update(double error, double dt) {
    if (dt <= 0) return rate_;
    const double proportional = kProportional * error;
    const double grown = integral_ + kIntegral * error * dt;
    // Conditional integration: the integral moves only while the sum it
    // makes stays within the bound, or when it moves back towards it.
    const double unbounded = proportional + integral_;
    const bool easesOff = (unbounded > kBound && error < 0) || (unbounded < -kBound && error > 0);
    if ((unbounded <= kBound && unbounded >= -kBound) || easesOff)
        integral_ = std::clamp(grown, -kBound, kBound);
    const double wanted = std::clamp(proportional + integral_, -kBound, UpperBound(error));
    const double step = kSlewPerSecond * dt;
    rate_ = std::clamp(wanted, rate_ - step, rate_ + step);
    return rate_;
}

double RateController::UpperBound(double error) {
    const double widened = (error - kCatchUpFrom) / (kCatchUpFull - kCatchUpFrom);
    return kBound + (kCatchUpBound - kBound) * std::clamp(widened, 0.0, 1.0);
}
