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
// 8 % a second, so that no step of pitch is heard, only a glide.
//
// Catching up. No drift makes a surplus of more than a few milliseconds;
// one of hundreds (a spike's backlog, the audio that waits while a graph
// starts) would take 2 % fifteen seconds to shed, heard all that time as
// delay. So above 20 ms of surplus the upper bound widens, by 1 % for each
// 4 ms more, up to 7 % (a little over a semitone) from 40 ms on: 300 ms are
// shed in under 5 s, and as the surplus falls the bound narrows back to 2 %
// before the level nears the target, so the approach is the same as from a
// small error. The integral keeps to +-2 %: it stands for the sender's
// drift, not for the surplus. A shortfall is never made up faster than 2 %:
// playing slower only stretches audio already late.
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
    static constexpr double kCatchUpFrom = 0.020;  // s of surplus
    static constexpr double kCatchUpFull = 0.040;
    static constexpr double kCatchUpBound = 0.07;
    // The upper bound for a level `error` s above the target.
    static double UpperBound(double error);
    static constexpr double kOmega = 1.5;
    static constexpr double kProportional = 2 * kOmega;
    static constexpr double kIntegral = kOmega * kOmega;
    static constexpr double kSlewPerSecond = 0.08;

private:
    double integral_ = 0;
    double rate_ = 0;
};
