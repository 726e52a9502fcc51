#include "pcm_jitter_buffer.h"

#include <cstring>
#include <new>
#include <thread>

#include "error_reporter.h"

namespace {

constexpr std::uint32_t kGuardFree = 0;
constexpr std::uint32_t kGuardWriting = 1;
constexpr std::uint32_t kGuardReplacing = 2;

constexpr std::int32_t kRequiredBits = 16;

// Samples held between the two indexes.
std::uint32_t BufferedSamples(std::uint32_t read, std::uint32_t write, std::uint32_t capacity)
{
    if (read < write) return write - read;
    if (read > write) return capacity - read + write;
    return 0;
}

// Slots Write may fill; one slot always stays empty.
std::uint32_t FreeSlots(std::uint32_t read, std::uint32_t write, std::uint32_t capacity)
{
    if (read == write) return capacity - 1;
    if (read > write) return read - write - 1;
    return read - write + capacity - 1;
}

// The index after count slots from index, wrapping at capacity, without
// overflowing 32 bits (count < capacity).
std::uint32_t Advance(std::uint32_t index, std::uint32_t count, std::uint32_t capacity)
{
    const std::uint32_t toEnd = capacity - index;
    return count >= toEnd ? count - toEnd : index + count;
}

}  // namespace

// Write's side of the guard: one attempt, never a wait.
class PcmJitterBuffer::WriteEntry {
public:
    explicit WriteEntry(std::atomic<std::uint32_t>& guard) : guard_(guard)
    {
        std::uint32_t expected = kGuardFree;
        entered_ = guard_.compare_exchange_strong(expected, kGuardWriting,
                                                  std::memory_order_acquire,
                                                  std::memory_order_relaxed);
    }
    ~WriteEntry()
    {
        if (entered_) guard_.store(kGuardFree, std::memory_order_release);
    }
    WriteEntry(const WriteEntry&) = delete;
    WriteEntry& operator=(const WriteEntry&) = delete;

    bool Entered() const { return entered_; }

private:
    std::atomic<std::uint32_t>& guard_;
    bool entered_ = false;
};

// Allocate's and Free's side: waits out a Write already inside, then keeps
// every new Write out until the storage and indexes are consistent again.
class PcmJitterBuffer::Replacement {
public:
    explicit Replacement(std::atomic<std::uint32_t>& guard) : guard_(guard)
    {
        for (;;) {
            std::uint32_t expected = kGuardFree;
            if (guard_.compare_exchange_weak(expected, kGuardReplacing, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return;
            std::this_thread::yield();
        }
    }
    ~Replacement() { guard_.store(kGuardFree, std::memory_order_release); }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

private:
    std::atomic<std::uint32_t>& guard_;
};

HRESULT PcmJitterBuffer::Allocate(const WAVEFORMATEX* format)
{
    if (format == nullptr) return E_POINTER;

    const bool sixteenBit = format->wBitsPerSample == kRequiredBits;
    {
        Replacement replacing(writeGuard);
        capacity = format->nSamplesPerSec + 1;
        samples.reset();
        if (sixteenBit) {
            writeIndex.store(0, std::memory_order_relaxed);
            readIndex.store(0, std::memory_order_relaxed);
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

void PcmJitterBuffer::Write(const std::int16_t* source, std::uint32_t* byteCount)
{
    if (byteCount == nullptr) return;
    WriteEntry entry(writeGuard);
    if (source == nullptr || !entry.Entered() || !samples) {
        *byteCount = 0;
        return;
    }

    std::uint32_t request = *byteCount / 2;
    if (request > capacity) request = capacity;

    const std::uint32_t write = writeIndex.load(std::memory_order_relaxed);
    const std::uint32_t read = readIndex.load(std::memory_order_acquire);
    const std::uint32_t room = FreeSlots(read, write, capacity);
    if (room == 0) {
        *byteCount = 0;
        return;
    }
    const std::uint32_t count = request < room ? request : room;
    *byteCount = 2 * count;

    // Two block copies: up to the end of the storage, then from slot 0.
    const std::uint32_t toEnd = capacity - write;
    const std::uint32_t first = count < toEnd ? count : toEnd;
    std::memcpy(samples.get() + write, source, sizeof(std::int16_t) * first);
    if (count > first) std::memcpy(samples.get(), source + first, sizeof(std::int16_t) * (count - first));

    writeIndex.store(Advance(write, count, capacity), std::memory_order_release);
}

void PcmJitterBuffer::Read(const WAVEFORMATEX* format, std::int16_t* destination,
                           std::uint32_t* byteCount, bool delivered)
{
    if (!delivered) prebuffering = true;
    if (byteCount == nullptr) return;

    const std::uint32_t request = *byteCount / 2;
    if (format == nullptr || destination == nullptr || !samples ||
        format->wBitsPerSample != kRequiredBits || format->nChannels != 1) {
        *byteCount = 0;
        return;
    }

    const std::uint32_t read = readIndex.load(std::memory_order_relaxed);
    const std::uint32_t write = writeIndex.load(std::memory_order_acquire);
    std::uint32_t available = BufferedSamples(read, write, capacity);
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
        if (underrunCountdown > 0)
            --underrunCountdown;
        else
            prebuffering = true;
        return;
    }

    const std::uint32_t toEnd = capacity - read;
    const std::uint32_t first = available < toEnd ? available : toEnd;
    std::memcpy(destination, samples.get() + read, sizeof(std::int16_t) * first);
    if (available > first)
        std::memcpy(destination + first, samples.get(), sizeof(std::int16_t) * (available - first));
    *byteCount = 2 * available;

    readIndex.store(Advance(read, available, capacity), std::memory_order_release);
}

void PcmJitterBuffer::Free()
{
    Replacement replacing(writeGuard);
    if (!samples) return;
    samples.reset();
    writeIndex.store(0, std::memory_order_relaxed);
    readIndex.store(0, std::memory_order_relaxed);
}

WAVEFORMATEX* PcmJitterBuffer::GetWaveFormat(WAVEFORMATEX* format)
{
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

std::int16_t PcmJitterBuffer::PeekSlot(std::uint32_t slot) const
{
    if (!samples || slot >= capacity) return 0;
    return samples[slot];
}
