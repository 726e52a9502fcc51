#include "paced_delivery.h"

#include <cstring>

namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
constexpr REFERENCE_TIME kUnitsPerMillisecond = 10000;
// A wait on the clock's advice is also bounded by the time itself plus this,
// should the advice never come.
constexpr DWORD kAdviceSlackMilliseconds = 50;
// While not running there is nothing to wait for but a state change, a
// command or Stop; the bound only keeps every wait finite.
constexpr DWORD kIdleLookMilliseconds = 1000;

// The filter's own clock: the machine's monotonic counter in 100 ns units.
REFERENCE_TIME MonotonicNow() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // In two steps, so that neither the product nor the rest overflows.
    const LONGLONG seconds = counter.QuadPart / frequency;
    const LONGLONG rest = counter.QuadPart % frequency;
    return seconds * kUnitsPerSecond + rest * kUnitsPerSecond / frequency;
}

std::uint32_t SamplesIn(REFERENCE_TIME duration, const WAVEFORMATEX& format) {
    return duration <= 0 ? 0u
                         : static_cast<std::uint32_t>(duration * format.nSamplesPerSec / kUnitsPerSecond);
}

}  // namespace

PacedDelivery::PacedDelivery(kit::BaseFilter& filter, HANDLE stopEvent)
    : filter_(filter),
      stopEvent_(stopEvent) {}

HRESULT PacedDelivery::Configure(bool enable, LONG targetMilliseconds) {
    if (enable) {
        if (targetMilliseconds == 0) targetMilliseconds = PCM_PACING_DEFAULT_TARGET_MS;
        if (targetMilliseconds < PCM_PACING_MIN_TARGET_MS || targetMilliseconds > PCM_PACING_MAX_TARGET_MS)
            return E_INVALIDARG;
        target_ = targetMilliseconds;
    }
    enabled_ = enable;
    sessionClock_.Off();
    return S_OK;
}

void PacedDelivery::Status(PcmPacingStatus* status) const {
    const bool enabled = enabled_;
    const bool ownClock = sessionClock_.OwnClock();
    status->mode = !enabled ? PCM_PACING_OFF : ownClock ? PCM_PACING_OWN_CLOCK : PCM_PACING_ON_CLOCK;
    status->targetMilliseconds = enabled ? target_.load() : 0;
    status->drops = drops_;
    status->reserved = 0;
    status->droppedSamples = droppedSamples_;
}

void PacedDelivery::BeginSession(REFERENCE_TIME streamOffset) {
    kit::ComPtr<IReferenceClock> clock;
    filter_.GetSyncSource(clock.Put());
    sessionClock_.Begin(enabled_, static_cast<bool>(clock));
    offset_ = streamOffset;
    clock_.Reset();
    scheduled_ = false;
    now_ = 0;
    ownRunning_ = false;
    cued_ = false;
    cue_ = false;
    flowing_ = false;
    waitingAudio_ = false;
    lastPiece_ = 0;
    stateChanged_.Reset();
}

bool PacedDelivery::AwaitDue(HANDLE commandPending) {
    for (;;) {
        FILTER_STATE state;
        kit::ComPtr<IReferenceClock> clock;
        REFERENCE_TIME start;
        {
            kit::ScopedLock<kit::CriticalSection> hold(*filter_.FilterStateLock());
            state = filter_.State();
            filter_.GetSyncSource(clock.Put());
            start = filter_.StartTime();
        }
        // A clock the graph gives or takes away while the filter runs
        // counts from the next look on.
        sessionClock_.Looked(static_cast<bool>(clock));
        if (state == State_Paused && !cued_) {
            // A paused renderer completes its pause (and the graph runs)
            // only once it holds a sample: a short silence cues it.
            cued_ = true;
            cue_ = true;
            return true;
        }

        HANDLE wakes[] = {commandPending, stopEvent_, stateChanged_.Handle(), advise_.Handle()};
        DWORD count = 3;
        DWORD timeout = kIdleLookMilliseconds;
        DWORD_PTR cookie = 0;
        // Paused, the own clock stands still: it goes on from here at Run.
        if (state != State_Running) ownRunning_ = false;
        if (state == State_Running) {
            cued_ = false;
            REFERENCE_TIME now = 0;
            if (clock) {
                if (FAILED(clock->GetTime(&now))) return true;  // the fill stamps from the last look
                now -= start;
                ownRunning_ = false;
            } else {
                // The own clock's stream time goes on from the last look:
                // from 0 at the session's first run, from where a pause
                // left it after one (as the graph's start time does).
                const REFERENCE_TIME monotonic = MonotonicNow();
                if (!ownRunning_) {
                    ownStart_ = monotonic - now_;
                    ownRunning_ = true;
                }
                now = monotonic - ownStart_;
            }
            clock_ = clock;
            start_ = start;
            now_ = now;
            // The first piece of a session is due at once, stamped a lead
            // ahead of the clock; never before the start of the stream,
            // which the host's offset puts later.
            if (!scheduled_ || next_ - kLead < now_ - kLateLimit) {
                next_ = now_ + kLead < offset_ ? offset_ : now_ + kLead;
                scheduled_ = true;
            }
            const REFERENCE_TIME due = next_ - kLead;
            if (now_ >= due) return true;
            const REFERENCE_TIME wait = (due - now_ + kUnitsPerMillisecond - 1) / kUnitsPerMillisecond;
            timeout = static_cast<DWORD>(wait);
            // The own clock is waited for by the time-out alone, rounded up
            // to whole milliseconds: each piece is due on the stream time, so
            // the rounding never adds up.
            if (clock &&
                SUCCEEDED(
                    clock->AdviseTime(start, due, reinterpret_cast<HEVENT>(advise_.Handle()), &cookie))) {
                count = 4;
                timeout += kAdviceSlackMilliseconds;
            } else {
                cookie = 0;
            }
        }
        const DWORD woken = WaitForMultipleObjects(count, wakes, FALSE, timeout);
        if (cookie) clock->Unadvise(cookie);
        if (woken == WAIT_OBJECT_0) return false;
        if (woken == WAIT_OBJECT_0 + 1) {
            // Stopping: idle, as the ordinary loop does, until the Stop command.
            Sleep(1);
            return false;
        }
    }
}

HRESULT PacedDelivery::Fill(IMediaSample* sample, std::int16_t* data, PcmJitterBuffer& ring,
                            const WAVEFORMATEX& format, REFERENCE_TIME& ordinaryNext) {
    // Stamps never go back behind what went out before, and a session that
    // falls back to the ordinary delivery goes on from the last paced stamp.
    if (next_ < ordinaryNext) next_ = ordinaryNext;
    const HRESULT hr = FillPiece(sample, data, ring, format);
    ordinaryNext = next_;
    return hr;
}

HRESULT PacedDelivery::FillPiece(IMediaSample* sample, std::int16_t* data, PcmJitterBuffer& ring,
                                 const WAVEFORMATEX& format) {
    const long size = sample->GetSize();
    const std::uint32_t room = size > 0 ? static_cast<std::uint32_t>(size) / 2 : 0u;
    if (cue_) {
        cue_ = false;
        if (!scheduled_) {
            next_ = offset_;
            scheduled_ = true;
        }
        return Stamp(sample, data, 0, kSilenceSamples < room ? kSilenceSamples : room, format);
    }
    const std::uint32_t cushion = SamplesIn(Held(), format);
    const std::uint32_t allowance = SamplesIn(PCM_PACING_ALLOWANCE_MS * kUnitsPerMillisecond, format);

    std::uint32_t buffered = ring.Buffered();
    if (buffered > cushion + allowance) {
        // Whatever made the backlog, the newest audio is heard at the target again.
        const std::uint32_t dropped = ring.Consume(nullptr, buffered - cushion);
        ++drops_;
        droppedSamples_ += dropped;
        buffered -= dropped;
        flowing_ = true;
    }
    if (!flowing_ && buffered > 0) {
        // Audio after a dry spell: it waits its time, unless so much came that
        // the oldest of it has already waited that long.
        if (!waitingAudio_) {
            waitingAudio_ = true;
            // It came at some time during the last piece of silence: taken
            // as its middle, so that it waits about its time, not a piece more.
            firstSeen_ = now_ - lastPiece_ / 2;
        }
        if (buffered >= cushion || now_ - firstSeen_ >= Held()) flowing_ = true;
    }
    if (flowing_ && buffered == 0) {
        flowing_ = false;
        waitingAudio_ = false;
    }

    if (flowing_) {
        std::uint32_t take = buffered < kPieceSamples ? buffered : kPieceSamples;
        if (take > room) take = room;
        return Stamp(sample, data, ring.Consume(data, take), 0, format);
    }
    // Silence in pieces as long as audio's, so that a dry spell costs few
    // wake-ups; shorter only to end where waiting audio is due.
    std::uint32_t silence = kPieceSamples;
    if (waitingAudio_) {
        const std::uint32_t left = SamplesIn(Held() - (now_ - firstSeen_), format);
        silence = left < kSilenceSamples ? kSilenceSamples : left < kPieceSamples ? left : kPieceSamples;
    }
    return Stamp(sample, data, 0, silence < room ? silence : room, format);
}

HRESULT PacedDelivery::Stamp(IMediaSample* sample, std::int16_t* data, std::uint32_t audio,
                             std::uint32_t silence, const WAVEFORMATEX& format) {
    std::memset(data + audio, 0, sizeof(std::int16_t) * silence);
    const std::uint32_t count = audio + silence;
    HRESULT hr = sample->SetActualDataLength(static_cast<long>(count * 2));
    if (FAILED(hr)) return hr;

    REFERENCE_TIME start = next_;
    REFERENCE_TIME stop = start;
    if (format.nAvgBytesPerSec)
        stop += static_cast<REFERENCE_TIME>(count) * 2 * kUnitsPerSecond / format.nAvgBytesPerSec;
    lastPiece_ = stop - start;
    next_ = stop;
    return sample->SetTime(&start, &stop);
}
