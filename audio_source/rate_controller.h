#pragma once
// RateController: how much faster (or slower) than real time the adaptive
// mode plays the audio it holds, so that the buffer stays at its target.
//
// How it works. The buffer's level L changes as dL/dt = d - r, where d is
// how much faster the sender's clock runs than the one the audio is played
// by (up to 1 % either way) and r the correction: +1 % plays 101 samples of
// held audio in the time of 100. The controller is a PI controller on the
// error e = L - target:
//
//     r = Kp * e + integral,   integral += Ki * e * dt
//
// The integral settles at the sender's drift d, so a steady drift leaves no
// error; Kp = 2w and Ki = w^2 (w = 1.5 rad/s) make the loop critically
// damped, with no overshoot to hear: a sender that starts 1 % off moves the
// level by about 2 ms before it is followed, and one whose clock turns from
// 1 % fast to 1 % slow by about 5 ms. The correction is bounded to
// +-2 % (a pitch change of a third of a semitone, below what a listener
// notices on speech); while it is at the bound the integral does not grow
// (no wind-up, so a large excess after a spike is shed at the bound and the
// correction then comes back without overshoot). It also changes by at most
// 8 % a second, so that no step of pitch is heard.
//
// Units: seconds and fractions (0.01 = 1 %). Thread: the stream's worker only.
class RateController {
public:
    void Reset() {
        integral_ = 0;
        rate_ = 0;
    }
    // The error (level less target, seconds) over the last `dt` seconds;
    // returns the correction to play the next stretch with.
    double Update(double error, double dt);
    double Rate() const { return rate_; }

    static constexpr double kBound = 0.02;
    static constexpr double kOmega = 1.5;
    static constexpr double kProportional = 2 * kOmega;
    static constexpr double kIntegral = kOmega * kOmega;
    static constexpr double kSlewPerSecond = 0.08;

private:
    double integral_ = 0;
    double rate_ = 0;
};
