#pragma once
// SessionClock: which clock a live mode's session paces on (the graph's, or
// the filter's own where the graph has none), as the mode's status reports
// it. Between sessions it names the clock the next one will get: what the
// graph last told the filter, not what the last session ran on.
//
// Threads: Begin and GraphClockChanged on the graph's thread with
// `filterLock` held; Looked on the stream's worker thread; Off on a host's
// thread with `filterLock` held while stopped; the readers on any thread.
#include <windows.h>

#include <atomic>

class SessionClock {
public:
    // A session begins, on the clock the filter has now (the graph hands it
    // over before the filter pauses); none when the mode is not asked for.
    void Begin(bool enabled, bool clock) { session_ = !enabled ? Session::Off : Pacing(clock); }
    // The worker looked at the filter's clock: a clock the graph gives or
    // takes away while the filter runs counts from then on.
    void Looked(bool clock) { session_ = Pacing(clock); }
    // The mode was turned on or off: no session until the next begins.
    void Off() { session_ = Session::Off; }
    // The graph gave the filter a clock, or told it that it has none. Once
    // stopped, the last session's clock no longer says what the next one gets.
    void GraphClockChanged(bool present, bool stopped) {
        clockExpected_ = present;
        if (stopped) session_ = Session::Off;
    }

    // A session of the mode runs (or is paused).
    bool InSession() const { return session_ != Session::Off; }
    // On the filter's own clock: this session's, or between sessions the next one's.
    bool OwnClock() const {
        const Session session = session_;
        return session == Session::OwnClock || (session == Session::Off && !clockExpected_);
    }

private:
    enum class Session : LONG { Off, OnClock, OwnClock };
    static Session Pacing(bool clock) { return clock ? Session::OnClock : Session::OwnClock; }

    std::atomic<Session> session_{Session::Off};
    // Until the graph says otherwise a clock is expected: a graph picks one
    // as it starts unless told to run without.
    std::atomic<bool> clockExpected_{true};
};
