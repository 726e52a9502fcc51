#pragma once
// PcmJitterBuffer: the one-second ring of 16-bit mono samples between the
// host's pushes and the output stream's delivery. It withholds audio until a
// backlog of more than 400 samples has built up, fills underruns with 40-sample
// slices of silence, and goes back to waiting for a backlog after more than
// 1000 empty reads in a row.
//
// Threads: Write runs on the host's pushing thread, Read on the stream's
// worker thread; they form a single-producer / single-consumer pair without
// locks (each publishes its own index with a release store after its copy and
// loads the other's with an acquire load). Each side keeps a copy of the
// other's index and loads the shared one only when the copy shows too little
// room or audio, so that in steady flow the two threads rarely touch each
// other's cache lines. Allocate runs on the connecting thread and Free when
// the stream goes away; the caller keeps both apart from Read (the stream
// holds its locks around all three).
//
// Write against Allocate/Free: Write uses `samples`, `capacity` and both
// indexes without a lock, while Allocate and Free replace them. A small
// write-side guard keeps the two apart without ever making Write wait:
//   - Write marks itself inside, then looks whether a replacement holds the
//     guard. If one does, Write takes nothing and reports 0 bytes, exactly as
//     for a ring without storage.
//   - Allocate and Free take the guard for the replacement itself and wait
//     only for a Write that is already inside (a copy of at most one second of
//     samples) to leave. The message boxes are shown after the guard is let go.
//   - Each side needs a store-load barrier between its mark and its look.
//     Where the platform lets the replacing side put that barrier on every
//     thread of the process at once (Linux's membarrier), Write needs only a
//     compiler barrier, and a push costs no interlocked instruction; elsewhere
//     Write issues a full fence.
//   - Should that barrier start failing after the process came to rely on it
//     (a seccomp filter installed later), the replacement that sees the
//     failure switches every Write to its own fence for good, and it and
//     every later replacement keep looking at the writer's mark for a short
//     grace period (2 ms), waiting out every mark seen, so that a Write that
//     was already inside with only a compiler barrier is seen.
// So no push ever copies into released storage or publishes an index computed
// for storage that has been replaced.
//
// Byte counts are in and out: on entry the bytes offered or the room, on
// return the bytes taken or written, always even. Null pointers are answered,
// never followed: Allocate(nullptr) returns E_POINTER; Write and Read with a
// null data or format pointer report 0 bytes, and with a null byte count do
// nothing (Read still applies the delivered flag, which precedes every check).
//
// Allocate with a format that is not 16-bit shows "bits per sample mismatch"
// and returns VFW_E_TYPE_NOT_ACCEPTED, so the connection fails instead of
// succeeding with a ring that silently drops every push.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "wave_format.h"

class PcmJitterBuffer {
public:
    PcmJitterBuffer() = default;
    PcmJitterBuffer(const PcmJitterBuffer&) = delete;
    PcmJitterBuffer& operator=(const PcmJitterBuffer&) = delete;

    // Sizes the ring for the format (nSamplesPerSec + 1 slots), empties and
    // zeroes it. Keeps the prebuffering state and the underrun countdown.
    // S_OK; E_POINTER; VFW_E_TYPE_NOT_ACCEPTED (not 16-bit, no storage);
    // E_OUTOFMEMORY (no storage). Connecting thread.
    HRESULT Allocate(const WAVEFORMATEX* format);

    // Copies up to *byteCount / 2 samples into the ring, as many as fit.
    // Never blocks, never allocates. Pushing thread.
    void Write(const std::int16_t* source, std::uint32_t* byteCount);

    // Hands out prebuffer silence, underrun silence or the oldest buffered
    // samples, up to *byteCount bytes of room. delivered is false on the
    // stream's first read after an activation or connection. Worker thread.
    void Read(const WAVEFORMATEX* format, std::int16_t* destination, std::uint32_t* byteCount,
              bool delivered);

    // The paced delivery's reads, beside Read's play state (which they
    // neither use nor change). Worker thread.
    // Samples buffered now; 0 without storage.
    std::uint32_t Buffered();
    // Copies up to `count` of the oldest samples to `destination` and
    // releases them, or with a null destination only releases them (the
    // samples themselves are never changed). Returns how many.
    std::uint32_t Consume(std::int16_t* destination, std::uint32_t count);

    // Releases the storage and zeroes both indexes.
    void Free();

    // Writes the ring's native format (PCM, mono, 8000 Hz, 16-bit) into
    // format and returns it; null in, null out.
    static WAVEFORMATEX* GetWaveFormat(WAVEFORMATEX* format);

    // Observation for tests and diagnostics; call only while neither Write
    // nor Read runs.
    bool IsPrebuffering() const { return prebuffering; }
    std::int32_t UnderrunCountdown() const { return underrunCountdown; }
    bool HasStorage() const { return samples != nullptr; }
    std::uint32_t Capacity() const { return capacity; }
    std::uint32_t WriteIndex() const { return writeIndex.load(std::memory_order_acquire); }
    std::uint32_t ReadIndex() const { return readIndex.load(std::memory_order_acquire); }
    // The sample in a slot; 0 without storage or past the last slot.
    std::int16_t PeekSlot(std::uint32_t slot) const;

    static constexpr std::uint32_t kPrebufferThreshold = 400;  // samples, 50 ms
    static constexpr std::uint32_t kUnderrunSlice = 40;  // samples, 5 ms
    static constexpr std::int32_t kUnderrunReads = 1000;

private:
    // Four cache lines, so that the pushing and the reading thread do not
    // invalidate each other's lines on every call: the reader's (its play
    // state, its index and its copy of the writer's), the storage (read by
    // both, replaced only under the guard), the writer's (its copy of the
    // reader's index and its half of the guard), and the write index.
    static constexpr std::size_t kLine = 64;

    bool prebuffering = true;
    std::int32_t underrunCountdown = 0;
    std::atomic<std::uint32_t> readIndex{0};
    std::uint32_t readerCopyOfWrite = 0;

    alignas(kLine) std::unique_ptr<std::int16_t[]> samples;
    std::uint32_t capacity = 0;  // meaningful only while samples is held
    std::atomic<std::uint32_t> replacing{0};  // 1 while Allocate or Free holds the guard

    alignas(kLine) std::uint32_t writerCopyOfRead = 0;
    std::atomic<std::uint32_t> writing{0};  // 1 while a Write is inside

    // Apart from the writer's other fields: the reader loads it on most
    // reads, and should not pull the guard's line away from the writer.
    alignas(kLine) std::atomic<std::uint32_t> writeIndex{0};

    // Both indexes and both copies to slot 0; under the guard.
    void ResetIndexes();
    // Copies `count` samples from slot `read` on to `destination` (none
    // when it is null) and publishes the read index past them. Reader.
    void TakeOut(std::uint32_t read, std::uint32_t count, std::int16_t* destination);

    class WriteEntry;  // a Write's try-enter, scoped
    class Replacement;  // Allocate's and Free's hold, scoped
};
