#pragma once
// AdaptiveDelivery: the PCM stream's opt-in live mode whose latency follows
// the arrivals. The worker hands downstream one 20 ms piece at a time, 20 ms
// ahead of its time stamp, on the graph's reference clock (or, in a graph
// without one, on the system's time, so the pace is real time all the same);
// stamps run on without a gap from the session's first piece, which is cued
// to a paused renderer and carries the audio already waiting, so that it is
// heard from stream time 0. What goes into each piece is the playout's
// (adaptive_playout.h): the held audio through the resampler at the rate
// that keeps the level at the target the arrivals ask for. Every push's time
// and size reach the worker through a lock-free log (arrival_log.h).
//
// Threads: Configure runs on a host's thread with `filterLock` held while the
// filter is stopped; OnPush on the host's pushing thread (no lock, no wait);
// BeginSession on the graph's thread at activation (both locks held);
// SyncSourceChanged on the graph's thread (the filter's SetSyncSource); Wake
// on the graph's thread after Run and Pause; Status and TargetLatency on any
// thread; AwaitDue (no lock held) and Fill (`filterLock` and the stream's
// lock held) on the stream's worker thread.
#include <windows.h>
#include <strmif.h>

#include <atomic>
#include <cstdint>

#include "adaptive_playout.h"
#include "arrival_log.h"
#include "base_filter.h"
#include "com_ptr.h"
#include "event.h"
#include "pcm_jitter_buffer.h"
#include "session_clock.h"
#include "tolvane.h"

class AdaptiveDelivery {
public:
    // `stopEvent` (the filter's, set first thing on Stop) ends every wait.
    AdaptiveDelivery(kit::BaseFilter& filter, HANDLE stopEvent);
    AdaptiveDelivery(const AdaptiveDelivery&) = delete;
    AdaptiveDelivery& operator=(const AdaptiveDelivery&) = delete;

    // S_OK, or E_INVALIDARG for bounds outside tolvane.h's range (0: the
    // default); bounds are not looked at when turning the mode off.
    // E_OUTOFMEMORY when the resampler could not be had.
    HRESULT Configure(bool enable, LONG minMilliseconds, LONG maxMilliseconds);
    void Status(PcmAdaptiveStatus* status) const;
    // Asked for: this session (or the next) is adaptive.
    bool Enabled() const { return enabled_.load(std::memory_order_relaxed); }
    // The current target, push to stamp.
    REFERENCE_TIME TargetLatency() const;

    // Host's thread, after a push took `samples`.
    void OnPush(std::uint32_t samples) {
        if (samples && Enabled()) log_.Record(Now(), samples);
    }

    // A new session from the next fill on; its stamps begin at `streamOffset`.
    void BeginSession(REFERENCE_TIME streamOffset);
    // The graph gave the filter a clock, or told it that it has none: what
    // the status expects for the next session while stopped. Once stopped,
    // the last session's clock no longer says what the next one gets.
    // `filterLock` held.
    void SyncSourceChanged(bool present, bool stopped) { sessionClock_.GraphClockChanged(present, stopped); }
    // The filter's state changed: a waiting worker looks again.
    void Wake() { stateChanged_.Set(); }

    // Waits until the next piece is due, or until a command
    // (`commandPending` signalled) or Stop ends the wait: false then.
    bool AwaitDue(HANDLE commandPending);
    // Fills the sample with the next piece and stamps it; never before
    // `ordinaryNext`, which it then sets after this piece. The marks are the
    // caller's.
    HRESULT Fill(IMediaSample* sample, std::int16_t* data, PcmJitterBuffer& ring, const WAVEFORMATEX& format,
                 REFERENCE_TIME& ordinaryNext);

    static constexpr REFERENCE_TIME kLead = 200000;  // 20 ms
    // As long as a packet: shorter pieces would wake the worker (and the
    // renderer it delivers to) more often for little less latency.
    static constexpr std::uint32_t kPieceSamples = 160;  // 20 ms
    // A piece due longer ago than this (the worker was held downstream, or
    // the clock jumped) restarts the schedule at the clock.
    static constexpr REFERENCE_TIME kLateLimit = 600000;  // 60 ms

    // 100 ns units of a monotonic clock that the pushing thread and the
    // worker share (the performance counter).
    static std::int64_t Now();

private:
    kit::BaseFilter& filter_;
    const HANDLE stopEvent_;
    kit::Event stateChanged_{false};
    kit::Event advise_{false};

    std::atomic<bool> enabled_{false};
    std::atomic<LONG> min_{PCM_ADAPTIVE_DEFAULT_MIN_MS};
    std::atomic<LONG> max_{PCM_ADAPTIVE_DEFAULT_MAX_MS};
    SessionClock sessionClock_;

    ArrivalLog log_;
    AdaptivePlayout playout_;

    // Worker's schedule: the stamp of the next piece (stream time plus the
    // session's offset) and the stream time of the last look.
    REFERENCE_TIME offset_ = 0;
    REFERENCE_TIME next_ = 0;
    REFERENCE_TIME now_ = 0;
    bool scheduled_ = false;
    bool cued_ = false;  // a piece has gone out since the filter paused
    bool cue_ = false;  // one is to go now
    bool running_ = false;  // at the last look
    bool resumed_ = false;  // running again after a pause: the playout is told
    // The own clock's stream time: counter time less this while running;
    // frozen at ownPaused_ while not.
    std::int64_t ownBase_ = 0;
    REFERENCE_TIME ownPaused_ = 0;
};
