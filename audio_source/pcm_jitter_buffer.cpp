#include "pcm_jitter_buffer.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "error_reporter.h"

namespace {

constexpr std::int32_t kRequiredBits = 16;

// Samples held between the two indexes.
std::uint32_t BufferedSamples(std::uint32_t read, std::uint32_t write, std::uint32_t capacity) {
    if (read < write) return write - read;
    if (read > write) return capacity - read + write;
    return 0;
}

// Slots Write may fill; one slot always stays empty.
std::uint32_t FreeSlots(std::uint32_t read, std::uint32_t write, std::uint32_t capacity) {
    if (read == write) return capacity - 1;
    if (read > write) return read - write - 1;
    return read - write + capacity - 1;
}

// The index after count slots from index, wrapping at capacity, without
// overflowing 32 bits (count < capacity).
std::uint32_t Advance(std::uint32_t index, std::uint32_t count, std::uint32_t capacity) {
    const std::uint32_t toEnd = capacity - index;
    return count >= toEnd ? count - toEnd : index + count;
}

// The guard's barriers. A replacement runs a few times per connection and a
// Write on every push, so the replacing side pays for both where it can: a
// process-wide barrier (every running thread of the process executes a full
// fence before it returns) makes the writer's own fence unnecessary.
// `processBarrier` turns true once, when the process has registered for it,
// before the first replacement that relies on it; a Write that sees false
// fences itself, which is always sound.
//
// The barrier may stop working later (a host that installs a seccomp filter
// once streaming runs). The replacement that finds it failing turns
// `processBarrier` false for good and fences instead, but a Write that read
// true before that is still running with only a compiler barrier, and its
// mark may not be visible yet. So that replacement does not trust a first
// look at the writer's mark: for a grace period it keeps looking and waits
// out every mark it sees. A Write that is inside shows its mark within the
// time its core takes to drain its store buffer (nanoseconds; a thread that
// is switched out has drained it), and one that enters after the switch
// reads false and fences. Every later replacement (of any ring) gives the
// same grace: it may run while a Write that read true is still inside. A
// connection then costs a couple of milliseconds more; pushes never wait.
std::atomic<bool> processBarrier{false};
std::atomic<bool> barrierFailed{false};  // set before processBarrier is cleared

#if defined(__linux__)
void PrepareProcessBarrier() {
    // Once per process: the flag is never set again after a failure turned it off.
    static const bool registered = [] {
        const bool ok = syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
        if (ok) processBarrier.store(true, std::memory_order_seq_cst);
        return ok;
    }();
    (void)registered;
}

// True when the writers may be relying on a barrier that did not happen: the
// caller must then give their marks the grace period.
bool ProcessBarrier() {
    if (processBarrier.load(std::memory_order_seq_cst)) {
        if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return false;
        barrierFailed.store(true, std::memory_order_seq_cst);
        processBarrier.store(false, std::memory_order_seq_cst);
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Read after processBarrier: a replacement that found it cleared by a
    // failure finds the failure too.
    return barrierFailed.load(std::memory_order_seq_cst);
}
#else
// Windows' FlushProcessWriteBuffers would serve, but Wine does not implement
// it: the writer keeps its fence there.
void PrepareProcessBarrier() {}
bool ProcessBarrier() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return false;
}
#endif

void WriterBarrier() {
    if (processBarrier.load(std::memory_order_relaxed)) std::atomic_signal_fence(std::memory_order_seq_cst);
    else std::atomic_thread_fence(std::memory_order_seq_cst);
}

// How long the writer's mark must read clear after the process barrier failed.
constexpr auto kBarrierFailureGrace = std::chrono::milliseconds(2);

}  // namespace

// Write's side of the guard: mark, barrier, look; never a wait.
class PcmJitterBuffer::WriteEntry {
public:
    WriteEntry(std::atomic<std::uint32_t>& writing, const std::atomic<std::uint32_t>& replacing)
        : writing_(writing) {
        writing_.store(1, std::memory_order_relaxed);
        WriterBarrier();
        entered_ = replacing.load(std::memory_order_acquire) == 0;
        if (!entered_) writing_.store(0, std::memory_order_release);
    }
    ~WriteEntry() {
        if (entered_) writing_.store(0, std::memory_order_release);
    }
    WriteEntry(const WriteEntry&) = delete;
    WriteEntry& operator=(const WriteEntry&) = delete;

    bool Entered() const { return entered_; }

private:
    std::atomic<std::uint32_t>& writing_;
    bool entered_ = false;
};

// Allocate's and Free's side: mark, barrier, then wait out a Write already
// inside; every new Write stays out until the storage and indexes are
// consistent again.
class PcmJitterBuffer::Replacement {
public:
    Replacement(std::atomic<std::uint32_t>& replacing, const std::atomic<std::uint32_t>& writing)
        : replacing_(replacing) {
        PrepareProcessBarrier();
        for (;;) {
            std::uint32_t expected = 0;
            if (replacing_.compare_exchange_weak(expected, 1, std::memory_order_seq_cst,
                                                 std::memory_order_relaxed))
                break;
            std::this_thread::yield();
        }
        const bool unsure = ProcessBarrier();
        while (writing.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
        if (unsure) AwaitStaleWriter(writing);
    }
    ~Replacement() { replacing_.store(0, std::memory_order_release); }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

private:
    // The grace period after a failed process barrier: for
    // kBarrierFailureGrace, every mark seen is waited out. A Write that came
    // in before the switch shows its mark within that time; one that comes in
    // later fences, finds the replacement and leaves at once.
    static void AwaitStaleWriter(const std::atomic<std::uint32_t>& writing) {
        const auto end = std::chrono::steady_clock::now() + kBarrierFailureGrace;
        while (std::chrono::steady_clock::now() < end) {
            while (writing.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
            std::this_thread::yield();
        }
    }

    std::atomic<std::uint32_t>& replacing_;
};

HRESULT PcmJitterBuffer::Allocate(const WAVEFORMATEX* format) {
    if (format == nullptr) return E_POINTER;

    const bool sixteenBit = format->wBitsPerSample == kRequiredBits;
    {
        Replacement replacement(replacing, writing);
        capacity = format->nSamplesPerSec + 1;
        samples.reset();
        if (sixteenBit) {
            ResetIndexes();
            samples.reset(new (std::nothrow) std::int16_t[capacity]);
            if (samples) std::memset(samples.get(), 0, sizeof(std::int16_t) * capacity);
        }
    }

    if (!sixteenBit) {
        ReportFilterError("bits per sample mismatch");
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (!samples) {
        ReportFilterError("no memory");
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void PcmJitterBuffer::Write(const std::int16_t* source, std::uint32_t* byteCount) {
    if (byteCount == nullptr) return;
    WriteEntry entry(writing, replacing);
    if (source == nullptr || !entry.Entered() || !samples) {
        *byteCount = 0;
        return;
    }

    const std::uint32_t slots = capacity;
    std::uint32_t request = *byteCount / 2;
    if (request > slots) request = slots;

    const std::uint32_t write = writeIndex.load(std::memory_order_relaxed);
    // The copy of the reader's index can only understate the room: loaded
    // again only when it shows too little.
    std::uint32_t room = FreeSlots(writerCopyOfRead, write, slots);
    if (room < request) {
        writerCopyOfRead = readIndex.load(std::memory_order_acquire);
        room = FreeSlots(writerCopyOfRead, write, slots);
    }
    if (room == 0) {
        *byteCount = 0;
        return;
    }
    const std::uint32_t count = request < room ? request : room;
    *byteCount = 2 * count;

    // Two block copies: up to the end of the storage, then from slot 0.
    std::int16_t* const storage = samples.get();
    const std::uint32_t toEnd = slots - write;
    const std::uint32_t first = count < toEnd ? count : toEnd;
    std::memcpy(storage + write, source, sizeof(std::int16_t) * first);
    if (count > first) std::memcpy(storage, source + first, sizeof(std::int16_t) * (count - first));

    writeIndex.store(Advance(write, count, slots), std::memory_order_release);
}

void PcmJitterBuffer::Read(const WAVEFORMATEX* format, std::int16_t* destination, std::uint32_t* byteCount,
                           bool delivered) {
    if (!delivered) prebuffering = true;
    if (byteCount == nullptr) return;

    const std::uint32_t request = *byteCount / 2;
    if (format == nullptr || destination == nullptr || !samples || format->wBitsPerSample != kRequiredBits ||
        format->nChannels != 1) {
        *byteCount = 0;
        return;
    }

    const std::uint32_t read = readIndex.load(std::memory_order_relaxed);
    // The copy of the writer's index can only understate what is buffered:
    // loaded again whenever the understatement could change the outcome.
    std::uint32_t available = BufferedSamples(read, readerCopyOfWrite, capacity);
    if (available < request || available <= kPrebufferThreshold) {
        readerCopyOfWrite = writeIndex.load(std::memory_order_acquire);
        available = BufferedSamples(read, readerCopyOfWrite, capacity);
    }
    if (available != 0) {
        if (available > kPrebufferThreshold) prebuffering = false;
        underrunCountdown = kUnderrunReads;
        if (request < available) available = request;
    }

    if (prebuffering) {
        const std::uint32_t silence = request < kPrebufferThreshold ? request : kPrebufferThreshold;
        std::memset(destination, 0, sizeof(std::int16_t) * silence);
        *byteCount = 2 * silence;
        return;
    }

    if (available == 0) {
        const std::uint32_t silence = request < kUnderrunSlice ? request : kUnderrunSlice;
        std::memset(destination, 0, sizeof(std::int16_t) * silence);
        *byteCount = 2 * silence;
        if (underrunCountdown > 0) --underrunCountdown;
        else prebuffering = true;
        return;
    }

    TakeOut(read, available, destination);
    *byteCount = 2 * available;
}

void PcmJitterBuffer::TakeOut(std::uint32_t read, std::uint32_t count, std::int16_t* destination) {
    if (destination) {
        // Two block copies: up to the end of the storage, then from slot 0.
        const std::uint32_t toEnd = capacity - read;
        const std::uint32_t first = count < toEnd ? count : toEnd;
        std::memcpy(destination, samples.get() + read, sizeof(std::int16_t) * first);
        if (count > first)
            std::memcpy(destination + first, samples.get(), sizeof(std::int16_t) * (count - first));
    }
    readIndex.store(Advance(read, count, capacity), std::memory_order_release);
}

std::uint32_t PcmJitterBuffer::Buffered() {
    if (!samples) return 0;
    readerCopyOfWrite = writeIndex.load(std::memory_order_acquire);
    return BufferedSamples(readIndex.load(std::memory_order_relaxed), readerCopyOfWrite, capacity);
}

std::uint32_t PcmJitterBuffer::Consume(std::int16_t* destination, std::uint32_t count) {
    const std::uint32_t available = Buffered();
    if (count > available) count = available;
    if (count == 0) return 0;
    TakeOut(readIndex.load(std::memory_order_relaxed), count, destination);
    return count;
}

void PcmJitterBuffer::Free() {
    Replacement replacement(replacing, writing);
    if (!samples) return;
    samples.reset();
    ResetIndexes();
}

void PcmJitterBuffer::ResetIndexes() {
    writeIndex.store(0, std::memory_order_relaxed);
    readIndex.store(0, std::memory_order_relaxed);
    writerCopyOfRead = 0;
    readerCopyOfWrite = 0;
}

WAVEFORMATEX* PcmJitterBuffer::GetWaveFormat(WAVEFORMATEX* format) {
    if (format == nullptr) return nullptr;
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->nChannels = 1;
    format->nSamplesPerSec = 8000;
    format->nAvgBytesPerSec = 16000;
    format->nBlockAlign = 2;
    format->wBitsPerSample = 16;
    format->cbSize = 0;
    return format;
}

std::int16_t PcmJitterBuffer::PeekSlot(std::uint32_t slot) const {
    if (!samples || slot >= capacity) return 0;
    return samples[slot];
}
