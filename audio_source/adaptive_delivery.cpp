#include "adaptive_delivery.h"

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

// The jitter buffer as the playout's source of held audio.
class RingSource : public PlayoutSource {
public:
    explicit RingSource(PcmJitterBuffer& ring)
        : ring_(ring) {}
    std::uint32_t Buffered() override { return ring_.Buffered(); }
    std::uint32_t Consume(std::int16_t* destination, std::uint32_t count) override {
        return ring_.Consume(destination, count);
    }

private:
    PcmJitterBuffer& ring_;
};

}  // namespace

AdaptiveDelivery::AdaptiveDelivery(kit::BaseFilter& filter, HANDLE stopEvent)
    : filter_(filter),
      stopEvent_(stopEvent) {}

std::int64_t AdaptiveDelivery::Now() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return f.QuadPart > 0 ? f.QuadPart : 1;
    }();
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    // In two parts, so that the product cannot overflow however long the
    // machine has run.
    return counter.QuadPart / frequency * kUnitsPerSecond +
        counter.QuadPart % frequency * kUnitsPerSecond / frequency;
}

HRESULT AdaptiveDelivery::Configure(bool enable, LONG minMilliseconds, LONG maxMilliseconds) {
    if (enable) {
        if (minMilliseconds == 0) minMilliseconds = PCM_ADAPTIVE_DEFAULT_MIN_MS;
        if (maxMilliseconds == 0) maxMilliseconds = PCM_ADAPTIVE_DEFAULT_MAX_MS;
        if (minMilliseconds < PCM_ADAPTIVE_LOWEST_MS || maxMilliseconds > PCM_ADAPTIVE_HIGHEST_MS ||
            minMilliseconds > maxMilliseconds)
            return E_INVALIDARG;
        if (!playout_.Ready()) return E_OUTOFMEMORY;
        min_ = minMilliseconds;
        max_ = maxMilliseconds;
    }
    enabled_ = enable;
    sessionClock_.Off();
    return S_OK;
}

REFERENCE_TIME AdaptiveDelivery::TargetLatency() const {
    const AdaptivePlayout::Figures figures = playout_.Snapshot();
    const REFERENCE_TIME least = static_cast<REFERENCE_TIME>(min_) * kUnitsPerMillisecond;
    // From the push to the stamp: the held audio, the lead, the resampler's
    // delay and, on average, half a piece (audio is taken a piece at a time).
    const REFERENCE_TIME target = figures.target + kLead + playout_.ResamplerDelay() +
        REFERENCE_TIME{kPieceSamples} * kUnitsPerSecond / 8000 / 2;
    return target < least ? least : target;
}

void AdaptiveDelivery::Status(PcmAdaptiveStatus* status) const {
    *status = PcmAdaptiveStatus{};
    if (!Enabled()) return;
    status->mode = sessionClock_.OwnClock() ? PCM_ADAPTIVE_OWN_CLOCK : PCM_ADAPTIVE_ON_CLOCK;
    status->minMilliseconds = min_;
    status->maxMilliseconds = max_;
    const AdaptivePlayout::Figures f = playout_.Snapshot();
    auto ms = [](std::int64_t units) { return static_cast<LONG>(units / kUnitsPerMillisecond); };
    auto samplesMs = [](std::int64_t samples) { return static_cast<LONG>(samples / 8); };
    status->targetMilliseconds = ms(TargetLatency());
    status->bufferedMilliseconds = ms(f.held);
    status->jitterMilliseconds = ms(f.jitter);
    status->latenessMilliseconds = ms(f.lateness);
    status->packetMilliseconds = samplesMs(f.largestArrival);
    status->rateCorrectionPpm = f.ratePpm;
    status->shedByRateMilliseconds = samplesMs(f.shedByRate);
    status->stretchedByRateMilliseconds = samplesMs(f.stretchedByRate);
    status->shedInSilenceMilliseconds = samplesMs(f.shedInSilence);
    status->cuts = f.cuts;
    status->cutMilliseconds = samplesMs(f.cut);
    status->underrunSlices = f.underrunPieces;
    status->underrunMilliseconds = samplesMs(f.underrun);
}

void AdaptiveDelivery::BeginSession(REFERENCE_TIME streamOffset) {
    kit::ComPtr<IReferenceClock> clock;
    filter_.GetSyncSource(clock.Put());
    sessionClock_.Begin(Enabled(), static_cast<bool>(clock));
    if (!Enabled()) return;
    offset_ = streamOffset;
    scheduled_ = false;
    cued_ = false;
    cue_ = false;
    running_ = false;
    resumed_ = false;
    ownPaused_ = 0;
    // The target's bounds are the host's, less the lead downstream.
    const REFERENCE_TIME least = static_cast<REFERENCE_TIME>(min_) * kUnitsPerMillisecond - kLead;
    const REFERENCE_TIME greatest = static_cast<REFERENCE_TIME>(max_) * kUnitsPerMillisecond - kLead;
    playout_.SetBounds(least > 0 ? least : 0, greatest > 0 ? greatest : 0, offset_);
    playout_.Begin();
    stateChanged_.Reset();
}

bool AdaptiveDelivery::AwaitDue(HANDLE commandPending) {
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
        const bool running = state == State_Running;
        if (running) sessionClock_.Looked(static_cast<bool>(clock));
        if (running != running_) {
            // The own clock stands still while the graph does not run.
            const std::int64_t counter = Now();
            if (running) ownBase_ = counter - ownPaused_;
            else ownPaused_ = counter - ownBase_;
            if (running && scheduled_) resumed_ = true;
            running_ = running;
        }
        if (state == State_Paused && !cued_) {
            // A paused renderer completes its pause (and the graph runs)
            // only once it holds a sample: the session's first piece cues it.
            cued_ = true;
            cue_ = true;
            return true;
        }

        HANDLE wakes[] = {commandPending, stopEvent_, stateChanged_.Handle(), advise_.Handle()};
        DWORD count = 3;
        DWORD timeout = kIdleLookMilliseconds;
        DWORD_PTR cookie = 0;
        if (running) {
            cued_ = false;
            REFERENCE_TIME now = 0;
            if (clock) {
                if (FAILED(clock->GetTime(&now))) return true;  // the fill stamps from the last look
                now -= start;
            } else {
                now = Now() - ownBase_;
            }
            now_ = now;
            // Pieces go a lead ahead of their stamps; the host's offset
            // makes the audio wait that much longer here.
            if (!scheduled_ || next_ - kLead < now_ - kLateLimit) {
                next_ = now_ + kLead < offset_ ? offset_ : now_ + kLead;
                scheduled_ = true;
            }
            const REFERENCE_TIME due = next_ - kLead;
            if (now_ >= due) return true;
            const REFERENCE_TIME wait = (due - now_ + kUnitsPerMillisecond - 1) / kUnitsPerMillisecond;
            timeout = static_cast<DWORD>(wait);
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

HRESULT AdaptiveDelivery::Fill(IMediaSample* sample, std::int16_t* data, PcmJitterBuffer& ring,
                               const WAVEFORMATEX& format, REFERENCE_TIME& ordinaryNext) {
    if (cue_) {
        cue_ = false;
        if (!scheduled_) {
            next_ = offset_;
            scheduled_ = true;
        }
    }
    // Stamps never go back behind what went out before.
    if (next_ < ordinaryNext) next_ = ordinaryNext;

    const std::int64_t now = Now();
    if (resumed_) {
        resumed_ = false;
        playout_.Resume(now);
    }
    log_.Drain([&](const ArrivalLog::Arrival& a) { playout_.OnArrival(a.time, a.samples); });

    const long size = sample->GetSize();
    const std::uint32_t room = size > 0 ? static_cast<std::uint32_t>(size) / 2 : 0u;
    const std::uint32_t count = kPieceSamples < room ? kPieceSamples : room;
    RingSource source(ring);
    playout_.Produce(now, data, count, source);

    HRESULT hr = sample->SetActualDataLength(static_cast<long>(count * 2));
    if (FAILED(hr)) return hr;
    REFERENCE_TIME start = next_;
    REFERENCE_TIME stop = start;
    if (format.nAvgBytesPerSec)
        stop += static_cast<REFERENCE_TIME>(count) * 2 * kUnitsPerSecond / format.nAvgBytesPerSec;
    next_ = stop;
    ordinaryNext = next_;
    return sample->SetTime(&start, &stop);
}
