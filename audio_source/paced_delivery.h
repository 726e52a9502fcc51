#pragma once
// PacedDelivery: the PCM stream's opt-in live mode of bounded latency. Instead
// of filling samples as fast as downstream takes them, the worker waits on the
// graph's reference clock and hands downstream one piece at a time, a little
// ahead of its time stamp, so that audio pushed at t is presented near
// t + target. It cuts a backlog beyond the target plus an allowance back to the
// target (dropping the oldest samples, counted) and sends silence only where
// the clock reaches a time with no audio. In a graph without a clock (a
// recording graph whose sink never waits, or one told to run without) it
// paces on a clock of its own, the machine's monotonic counter, so that it
// never floods downstream.
//
// Threads: Configure runs on a host's thread with `filterLock` held while the
// filter is stopped; BeginSession on the graph's thread at activation (both
// locks held); Wake on the graph's thread after Run and Pause; Status on any
// thread; SyncSourceChanged on the graph's thread (the filter's
// SetSyncSource); AwaitDue (no lock held) and Fill (`filterLock` and the
// stream's lock held) on the stream's worker thread.
#include <windows.h>
#include <strmif.h>

#include <atomic>
#include <cstdint>

#include "base_filter.h"
#include "com_ptr.h"
#include "event.h"
#include "pcm_jitter_buffer.h"
#include "session_clock.h"
#include "tolvane.h"

class PacedDelivery {
public:
    // `stopEvent` (the filter's, set first thing on Stop) ends every wait.
    PacedDelivery(kit::BaseFilter& filter, HANDLE stopEvent);
    PacedDelivery(const PacedDelivery&) = delete;
    PacedDelivery& operator=(const PacedDelivery&) = delete;

    // S_OK, or E_INVALIDARG for a target outside the range (0: the default).
    HRESULT Configure(bool enable, LONG targetMilliseconds);
    void Status(PcmPacingStatus* status) const;

    // Paced now, or at the next start.
    bool Paces() const { return enabled_; }
    REFERENCE_TIME TargetLatency() const { return Target(); }

    // A new session from the next fill on, on the graph's clock if the
    // filter has one (the graph hands it over before the filter pauses),
    // else on the filter's own. Its stamps are the clock's stream time plus
    // `streamOffset` (the host's IAMPushSource offset). `filterLock` held.
    void BeginSession(REFERENCE_TIME streamOffset);
    // The graph gave the filter a clock, or told it that it has none: what
    // the status expects for the next session while stopped. Once stopped,
    // the last session's clock no longer says what the next one gets.
    // `filterLock` held.
    void SyncSourceChanged(bool present, bool stopped) { sessionClock_.GraphClockChanged(present, stopped); }
    // The filter's state changed: a waiting worker looks again.
    void Wake() { stateChanged_.Set(); }

    // This session is paced: every wait and fill is the mode's.
    bool Enabled() const { return sessionClock_.InSession(); }

    // Waits until the next piece is due on the clock, or until a command
    // (`commandPending` signalled) or Stop ends the wait: false then. The
    // clock is the graph's where the filter has one, else the filter's own.
    bool AwaitDue(HANDLE commandPending);
    // Fills the sample with the piece that is due: audio from the ring (at
    // most kPieceSamples), or silence (kSilenceSamples to kPieceSamples, the
    // cue kSilenceSamples); sets its length and
    // times, never before `ordinaryNext`, the ordinary delivery's next start,
    // which it then sets after this piece. The marks are the caller's.
    HRESULT Fill(IMediaSample* sample, std::int16_t* data, PcmJitterBuffer& ring, const WAVEFORMATEX& format,
                 REFERENCE_TIME& ordinaryNext);

    // How far ahead of the clock a piece is handed downstream.
    static constexpr REFERENCE_TIME kLead = 200000;  // 20 ms
    static constexpr std::uint32_t kPieceSamples = 160;  // 20 ms
    static constexpr std::uint32_t kSilenceSamples = 40;  // 5 ms
    // A piece due longer ago than this (the worker was held downstream, or
    // the clock jumped) restarts the schedule at the clock.
    static constexpr REFERENCE_TIME kLateLimit = 600000;  // 60 ms

private:
    HRESULT FillPiece(IMediaSample* sample, std::int16_t* data, PcmJitterBuffer& ring,
                      const WAVEFORMATEX& format);
    // Sets the sample's length to `audio` samples already in `data` and
    // `silence` more, stamps it at the schedule and advances the schedule.
    HRESULT Stamp(IMediaSample* sample, std::int16_t* data, std::uint32_t audio, std::uint32_t silence,
                  const WAVEFORMATEX& format);
    REFERENCE_TIME Target() const { return static_cast<REFERENCE_TIME>(target_) * 10000; }
    // How long audio waits in the ring: the target and the host's offset
    // (the stamps are that much later), less the lead downstream.
    REFERENCE_TIME Held() const { return Target() + offset_ - kLead; }

    kit::BaseFilter& filter_;
    const HANDLE stopEvent_;
    kit::Event stateChanged_{false};
    kit::Event advise_{false};

    // Set while stopped, read by Status from any thread.
    std::atomic<bool> enabled_{false};
    std::atomic<LONG> target_{PCM_PACING_DEFAULT_TARGET_MS};
    SessionClock sessionClock_;
    std::atomic<LONG> drops_{0};
    std::atomic<LONGLONG> droppedSamples_{0};

    // Worker's schedule: the clock and start time of the running graph, the
    // stream time of the next piece, and the stream time of the last look.
    // The host's stream offset, from the session's start: stamps begin there.
    kit::ComPtr<IReferenceClock> clock_;
    REFERENCE_TIME offset_ = 0;
    REFERENCE_TIME start_ = 0;
    REFERENCE_TIME next_ = 0;
    REFERENCE_TIME now_ = 0;
    bool scheduled_ = false;
    // The own clock's reading (100 ns units) at stream time 0, valid while
    // the graph runs without a clock (ownRunning_).
    REFERENCE_TIME ownStart_ = 0;
    bool ownRunning_ = false;
    // A piece has been sent since the filter paused (cued_), or is to be (cue_).
    bool cued_ = false;
    bool cue_ = false;
    // Audio flows; else silence until the audio that came has waited its time.
    bool flowing_ = false;
    bool waitingAudio_ = false;
    REFERENCE_TIME firstSeen_ = 0;
    REFERENCE_TIME lastPiece_ = 0;  // the duration of the last piece sent
};
