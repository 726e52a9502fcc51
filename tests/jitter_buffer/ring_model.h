#pragma once
// RingModel: a deliberately plain second implementation of the jitter
// buffer, the oracle that the model check compares PcmJitterBuffer with.
// It follows the ring's rules step by step — sample-by-sample copies, the
// buffered and free-slot formulas case by case, the prebuffering and
// countdown state machine — and trades every optimisation and all thread
// safety for being easy to check by eye. Single thread only.
//
// Like the real ring it refuses a format that is not 16-bit with
// VFW_E_TYPE_NOT_ACCEPTED and answers null pointers without following them.
// It never runs out of memory; the messages it would show are logged.
#include <cstdint>
#include <string>
#include <vector>

#include "wave_format.h"

namespace ring_check {

// Which row of the outcome table a read took.
enum class ReadOutcome { kNothing, kPrebufferSilence, kUnderrunSlice, kAudio };

class RingModel {
public:
    HRESULT Allocate(const WAVEFORMATEX* format) {
        if (format == nullptr) return E_POINTER;
        capacity_ = format->nSamplesPerSec + 1;
        capacitySet_ = true;
        if (hasStorage_) {
            slots_.clear();
            hasStorage_ = false;
        }
        if (format->wBitsPerSample != 16) {
            shown_.push_back("bits per sample mismatch");
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        writeIndex_ = 0;
        readIndex_ = 0;
        slots_.assign(capacity_, 0);
        hasStorage_ = true;
        return S_OK;
    }

    void Write(const std::int16_t* source, std::uint32_t* byteCount) {
        if (byteCount == nullptr) return;
        if (source == nullptr || !hasStorage_) {
            *byteCount = 0;
            return;
        }
        std::uint32_t request = *byteCount / 2;
        if (request > capacity_) request = capacity_;
        const std::uint32_t room = FreeSlots();
        if (room == 0) {
            *byteCount = 0;
            return;
        }
        const std::uint32_t n = request < room ? request : room;
        *byteCount = 2 * n;
        std::uint32_t index = writeIndex_;
        for (std::uint32_t i = 0; i < n; ++i) {
            slots_[index] = source[i];
            ++index;
            if (index == capacity_) index = 0;
        }
        writeIndex_ = index;
    }

    ReadOutcome Read(const WAVEFORMATEX* format, std::int16_t* destination, std::uint32_t* byteCount,
                     bool delivered) {
        if (!delivered) prebuffering_ = true;
        if (byteCount == nullptr) return ReadOutcome::kNothing;
        const std::uint32_t request = *byteCount / 2;
        if (format == nullptr || destination == nullptr || !hasStorage_ || format->wBitsPerSample != 16 ||
            format->nChannels != 1) {
            *byteCount = 0;
            return ReadOutcome::kNothing;
        }

        std::uint32_t available = Buffered();
        if (available != 0) {
            if (available > 400) prebuffering_ = false;
            countdown_ = 1000;
            if (request < available) available = request;
        }

        if (prebuffering_) {
            const std::uint32_t n = request < 400 ? request : 400;
            for (std::uint32_t i = 0; i < n; ++i) destination[i] = 0;
            *byteCount = 2 * n;
            return ReadOutcome::kPrebufferSilence;
        }
        if (available == 0) {
            const std::uint32_t n = request < 40 ? request : 40;
            for (std::uint32_t i = 0; i < n; ++i) destination[i] = 0;
            *byteCount = 2 * n;
            if (countdown_ > 0) --countdown_;
            else prebuffering_ = true;
            return ReadOutcome::kUnderrunSlice;
        }
        std::uint32_t index = readIndex_;
        for (std::uint32_t i = 0; i < available; ++i) {
            destination[i] = slots_[index];
            ++index;
            if (index == capacity_) index = 0;
        }
        *byteCount = 2 * available;
        readIndex_ = index;
        return ReadOutcome::kAudio;
    }

    void Free() {
        if (!hasStorage_) return;
        slots_.clear();
        hasStorage_ = false;
        writeIndex_ = 0;
        readIndex_ = 0;
    }

    bool IsPrebuffering() const { return prebuffering_; }
    std::int32_t UnderrunCountdown() const { return countdown_; }
    bool HasStorage() const { return hasStorage_; }
    // The slot count has a value only once Allocate has seen a format.
    bool CapacitySet() const { return capacitySet_; }
    std::uint32_t Capacity() const { return capacity_; }
    std::uint32_t WriteIndex() const { return writeIndex_; }
    std::uint32_t ReadIndex() const { return readIndex_; }
    // All slots while storage is held, else none.
    const std::vector<std::int16_t>& Slots() const { return slots_; }
    // Texts that would have been shown, in order.
    const std::vector<std::string>& Shown() const { return shown_; }

private:
    std::uint32_t Buffered() const {
        if (readIndex_ < writeIndex_) return writeIndex_ - readIndex_;
        if (readIndex_ > writeIndex_) return capacity_ - readIndex_ + writeIndex_;
        return 0;
    }

    std::uint32_t FreeSlots() const {
        if (readIndex_ == writeIndex_) return capacity_ - 1;
        if (readIndex_ > writeIndex_) return readIndex_ - writeIndex_ - 1;
        return readIndex_ - writeIndex_ + capacity_ - 1;
    }

    bool prebuffering_ = true;
    std::int32_t countdown_ = 0;
    std::vector<std::int16_t> slots_;
    bool hasStorage_ = false;
    bool capacitySet_ = false;
    std::uint32_t capacity_ = 0;
    std::uint32_t writeIndex_ = 0;
    std::uint32_t readIndex_ = 0;
    std::vector<std::string> shown_;
};

}  // namespace ring_check
