/*
 * Runner holds a Decoder, a real ring and a model, and handles one operation at a time: Step
 * decodes it and notes it in the trace, then a Do method makes the same call on both sides and
 * compares what comes back. A non-empty failure_ doubles as the stop signal, so the first
 * difference ends the run and is returned with the trace. Messages from the ring pass through a
 * process-wide sink into one static log, which is why two runs must not overlap. OpScript at the
 * end writes the encoding that Step reads, so a change to either needs the matching change in the
 * other.
 */
#include "model_check.h"

#include <cstring>
#include <memory>
#include <sstream>
#include <utility>

#include "error_reporter.h"
#include "pcm_jitter_buffer.h"
#include "ring_model.h"
#include "test_format.h"

namespace ring_check {
namespace {

// ---- encoding ---------------------------------------------------------------
// One operation is a kind byte (taken modulo kKinds, so every byte decodes)
// followed by its arguments. Writes and reads far outnumber the other kinds,
// so random programs let the ring run for a while between replacements.
enum Kind : std::uint8_t {
    kAllocate = 0,  // format byte
    kAllocateNull = 1,
    kFree = 2,
    // Step sorts kinds by comparing against the next named value, so the order of these numbers
    // matters: 3 to 16 all mean a write and 18 to 30 all mean a read.
    kWrite = 3,  // 3..16: count
    kWriteNull = 17,  // which byte
    kRead = 18,  // 18..30: room, flags byte
    kReadNull = 31,  // which byte
    // 32 divides 256, so a random byte hits every kind value equally often: 14 in 32 are writes
    // and 13 in 32 are reads.
    kKinds = 32
};

// A count is a byte below kLiteral picking a table entry, or kLiteral and
// above followed by a 16-bit little-endian value.
constexpr std::uint8_t kLiteral = 0xE0;
// Many entries sit on an edge. The 8000 Hz ring of 8001 slots holds 8000 samples, so 16000 bytes
// fill it from empty and 16002 offer one sample too many; 798, 800 and 802 are 399, 400 and 401
// samples, around the prebuffering threshold. Odd counts end in half a sample.
constexpr std::uint32_t kWriteCounts[] = {0,    1,    2,     3,     7,     80,    798,   800,   802,   1600,
                                          2000, 8000, 12000, 16000, 16002, 16004, 20000, 32002, 32768, 65535};
constexpr std::uint32_t kReadRooms[] = {0,   1,   2,   3,   7,    50,   79,    80,   81,
                                        799, 800, 801, 802, 1000, 2000, 16383, 16384};

// Read flags: bits 0-1 not all zero means delivered (so most reads are);
// bits 2-4 pick the format, mostly the stream's.
constexpr std::uint8_t kReadFormatShift = 2;
// The three format bits give 0 to 7; 0 to 5 all mean the stream's format, so only one pick in four
// is a format other than the stream's.
constexpr std::uint8_t kReadEightBit = 6;
constexpr std::uint8_t kReadStereo = 7;

WAVEFORMATEX AllocFormatRecord(AllocFormat which) {
    switch (which) {
        case AllocFormat::kRate11025: return ring_test::Format(11025, 16, 1);
        case AllocFormat::kRate16000: return ring_test::Format(16000, 16, 1);
        case AllocFormat::kRate0: return ring_test::Format(0, 16, 1);
        case AllocFormat::kRate1: return ring_test::Format(1, 16, 1);
        case AllocFormat::kRate2: return ring_test::Format(2, 16, 1);
        case AllocFormat::kRate400: return ring_test::Format(400, 16, 1);
        case AllocFormat::kRate401: return ring_test::Format(401, 16, 1);
        case AllocFormat::kEightBit: return ring_test::Format(8000, 8, 1);
        case AllocFormat::kStereo: return ring_test::Format(8000, 16, 2);
        default: return ring_test::Format(8000, 16, 1);
    }
}

// Reads a program; past its end every byte is 0, so a cut-off operation
// still decodes.
class Decoder {
public:
    Decoder(const std::uint8_t* data, std::size_t size)
        : data_(data),
          size_(size) {}
    bool AtEnd() const { return pos_ >= size_; }
    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    template <std::size_t N>
    std::uint32_t Count(const std::uint32_t (&table)[N]) {
        // The pick byte is consumed in both cases, so a table entry costs one byte and a literal
        // three. With the 20 write counts, pick 47 gives entry 7, which is 800.
        const std::uint8_t pick = Byte();
        if (pick < kLiteral) return table[pick % N];
        // The low byte is read in a statement of its own because the operands of | have no fixed
        // order of evaluation; two Byte() calls in one expression could swap the halves.
        const std::uint32_t low = Byte();
        return low | static_cast<std::uint32_t>(Byte()) << 8;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// ---- the reporter's sink ----------------------------------------------------

std::vector<std::pair<std::string, std::string>>& ShownLog() {
    // Static because RecordShown is a plain function with no way to reach the current Runner. It
    // keeps its contents between runs until CapturedErrors clears it.
    static std::vector<std::pair<std::string, std::string>> log;
    return log;
}

void RecordShown(const char* text, const char* caption) { ShownLog().emplace_back(text, caption); }

// Catches what the ring would show for one run, instead of showing it.
class CapturedErrors {
public:
    // Installing the sink returns the one it replaces, which the destructor puts back on every way
    // out of Run. The log is cleared so that messages of an earlier run are not held against this
    // one.
    CapturedErrors()
        : previous_(SetErrorReportSink(&RecordShown)) {
        ShownLog().clear();
    }
    ~CapturedErrors() { SetErrorReportSink(previous_); }
    // A copy would restore the previous sink a second time, possibly while another capture is
    // active.
    CapturedErrors(const CapturedErrors&) = delete;
    CapturedErrors& operator=(const CapturedErrors&) = delete;

private:
    ErrorReportSink previous_;
};

// Never silent, so handed-out audio cannot pass for silence.
std::int16_t Counting(std::uint64_t k) { return static_cast<std::int16_t>(k % 32767 + 1); }

// Both bytes alike, so memset lays it down (a sample-by-sample fill of large
// rooms would dominate the fuzzer's time).
constexpr unsigned char kSentinelByte = 0x5A;

// The caller owns the array and must release it with delete[]. Both sides of a read start from the
// same fill, so slots that neither touches compare equal and a stray write on one side stands out.
std::int16_t* SentinelFilled(std::size_t slots) {
    auto* buffer = new std::int16_t[slots];
    std::memset(buffer, kSentinelByte, slots * sizeof(std::int16_t));
    return buffer;
}
constexpr const char* kCaption = ring_test::kExpectedCaption;

// ---- running ----------------------------------------------------------------

class Runner {
public:
    Runner(const std::uint8_t* data, std::size_t size, RunStats* stats)
        : in_(data, size),
          stats_(stats) {}

    std::string Run() {
        CapturedErrors captured;
        // Each step consumes at least its kind byte, so a program of n bytes ends after at most n
        // steps. AtEnd is asked only between operations; arguments missing from the last one
        // decode as 0.
        while (!in_.AtEnd() && failure_.empty()) {
            Step();
            if (failure_.empty()) CompareState();
            if (stats_) ++stats_->steps;
        }
        // Writes since the last storage comparison have been checked only through counts and
        // indices, so the slots themselves are compared once more at the end.
        if (failure_.empty()) CompareStorage();
        return failure_.empty() ? std::string() : failure_ + "\noperations:" + Trace();
    }

private:
    void Step() {
        const std::uint8_t kind = in_.Byte() % kKinds;
        if (kind == kAllocate) {
            const std::uint8_t pick = in_.Byte() % 16;
            // Picks 10 to 15 fall back to the stream's format, which therefore comes up for 7 of
            // the 16 picks and keeps most rings at a usable size.
            const auto which = pick < static_cast<std::uint8_t>(AllocFormat::kCount)
                ? static_cast<AllocFormat>(pick)
                : AllocFormat::kStream;
            const WAVEFORMATEX format = AllocFormatRecord(which);
            Note("Allocate(rate " + std::to_string(format.nSamplesPerSec) + ", " +
                 std::to_string(format.wBitsPerSample) + "-bit, " + std::to_string(format.nChannels) +
                 " ch)");
            DoAllocate(&format);
        } else if (kind == kAllocateNull) {
            Note("Allocate(null)");
            DoAllocate(nullptr);
        } else if (kind == kFree) {
            Note("Free");
            ring_.Free();
            model_.Free();
        } else if (kind < kWriteNull) {
            DoWrite(in_.Count(kWriteCounts), false, false);
        } else if (kind == kWriteNull) {
            const bool nullCount = in_.Byte() % 2 != 0;
            // Exactly one of the two pointers is null, so each check is exercised alone, with a
            // count that would otherwise be valid.
            DoWrite(800, !nullCount, nullCount);
        } else if (kind < kReadNull) {
            const std::uint32_t room = in_.Count(kReadRooms);
            const std::uint8_t flags = in_.Byte();
            const std::uint8_t formatPick = (flags >> kReadFormatShift) & 7;
            const ReadFormat format = formatPick == kReadEightBit ? ReadFormat::kEightBit
                : formatPick == kReadStereo                       ? ReadFormat::kStereo
                                                                  : ReadFormat::kStream;
            DoRead(room, (flags & 3) != 0, format, false, false, false);
        } else {
            const std::uint8_t which = in_.Byte();
            // The remainder by 3 picks the null pointer and the quotient decides delivery: byte 4
            // gives a null format (4 % 3 = 1) and delivered (4 / 3 = 1), byte 1 the same but not
            // delivered.
            const bool delivered = (which / 3) % 4 != 0;
            DoRead(800, delivered, ReadFormat::kStream, which % 3 == 0, which % 3 == 1, which % 3 == 2);
        }
    }

    void DoAllocate(const WAVEFORMATEX* format) {
        const HRESULT real = ring_.Allocate(format);
        const HRESULT expected = model_.Allocate(format);
        // Returning at once keeps this difference, since a later call to Differ that finds another
        // would overwrite failure_.
        if (Differ("Allocate result", real, expected)) return;
        if (stats_ && real == VFW_E_TYPE_NOT_ACCEPTED) ++stats_->refusedFormats;
        CompareShown();
        // Storage that is not zeroed shows where samples were written before
        // (the allocator tends to hand the same block back); after other
        // Allocates the full comparison would only slow the fuzzer down.
        if (failure_.empty() && written_) CompareStorage();
    }

    void DoWrite(std::uint32_t bytes, bool nullSource, bool nullCount) {
        Note(std::string("Write(") + (nullSource ? "null, " : "") + std::to_string(bytes) +
             (nullCount ? ", null count" : "") + " bytes)");
        // Exactly the samples offered, so a read past them is caught by the
        // sanitizers (one at least, so the pointer is never null). Neither
        // side takes more than a ring's worth, so only that much is filled.
        const std::size_t offered = bytes / 2 > 0 ? bytes / 2 : 1;
        std::unique_ptr<std::int16_t[]> source(new std::int16_t[offered]);
        // For 20000 bytes on the 8001-slot ring, 10000 samples are allocated but only the first
        // 8001 filled; the rest stay uninitialized.
        const std::size_t counted = offered < model_.Capacity() ? offered : model_.Capacity();
        std::int16_t value = Counting(nextSample_);
        std::int16_t* fill = source.get();
        for (std::size_t i = 0; i < counted; ++i) {
            fill[i] = value;
            // Steps through the same sequence as Counting without a division per sample: 32767 is
            // followed by 1, so 0 never appears.
            value = value == 32767 ? 1 : static_cast<std::int16_t>(value + 1);
        }
        const std::int16_t* data = nullSource ? nullptr : source.get();

        const std::uint32_t writeBefore = model_.WriteIndex();
        // With a null count neither side sees its variable, so both keep the offered 800 and agree
        // by construction; nextSample_ then moves on by 400, which only shifts the pattern.
        std::uint32_t real = bytes, expected = bytes;
        ring_.Write(data, nullCount ? nullptr : &real);
        model_.Write(data, nullCount ? nullptr : &expected);
        if (Differ("bytes taken", real, expected)) return;
        // Samples that were refused are offered again by the next write, so the accepted audio
        // counts on without a gap and a lost or repeated sample shows as a wrong value.
        nextSample_ += expected / 2;
        if (expected > 0) written_ = true;
        if (stats_) {
            if (model_.WriteIndex() < writeBefore) ++stats_->writeWraps;
            if (!nullSource && !nullCount && bytes >= 2 && expected == 0 && model_.HasStorage())
                ++stats_->fullRingWrites;
        }
    }

    void DoRead(std::uint32_t room, bool delivered, ReadFormat which, bool nullDestination, bool nullFormat,
                bool nullCount) {
        const WAVEFORMATEX format = which == ReadFormat::kEightBit ? ring_test::Format(8000, 8, 1)
            : which == ReadFormat::kStereo                         ? ring_test::Format(8000, 16, 2)
                                                                   : ring_test::Format(8000, 16, 1);
        Note(std::string("Read(") + std::to_string(room) + " bytes, " +
             (delivered ? "delivered" : "not delivered") +
             (which == ReadFormat::kEightBit     ? ", 8-bit"
                  : which == ReadFormat::kStereo ? ", stereo"
                                                 : "") +
             (nullDestination ? ", null destination" : "") + (nullFormat ? ", null format" : "") +
             (nullCount ? ", null count" : "") + ")");

        // One slot beyond the room shows a write past the reported count; the
        // sanitizers guard the end of the buffer itself.
        const std::size_t slots = room / 2 + 1;
        const std::unique_ptr<std::int16_t[]> realOut(SentinelFilled(slots)), modelOut(SentinelFilled(slots));
        const WAVEFORMATEX* f = nullFormat ? nullptr : &format;
        const std::uint32_t readBefore = model_.ReadIndex();
        std::uint32_t real = room, expected = room;
        ring_.Read(f, nullDestination ? nullptr : realOut.get(), nullCount ? nullptr : &real, delivered);
        const ReadOutcome outcome = model_.Read(f, nullDestination ? nullptr : modelOut.get(),
                                                nullCount ? nullptr : &expected, delivered);
        if (Differ("bytes read", real, expected)) return;
        // The whole buffer is compared, not just the reported bytes, so the sentinel past the
        // count must have survived too. Having found a difference, memcmp guarantees that the
        // search below stops inside the buffer.
        if (std::memcmp(realOut.get(), modelOut.get(), slots * sizeof(std::int16_t)) != 0) {
            std::size_t i = 0;
            while (realOut[i] == modelOut[i]) ++i;
            Differ(("destination sample " + std::to_string(i)).c_str(), realOut[i], modelOut[i]);
            return;
        }
        if (stats_) {
            // Paths are counted from the model's outcome, and only once count and samples have
            // agreed.
            if (outcome == ReadOutcome::kPrebufferSilence) ++stats_->prebufferSilences;
            if (outcome == ReadOutcome::kUnderrunSlice) ++stats_->underrunSlices;
            if (outcome == ReadOutcome::kAudio) {
                ++stats_->audioReads;
                if (model_.ReadIndex() < readBefore) ++stats_->readWraps;
            }
        }
    }

    void CompareState() {
        if (Differ("IsPrebuffering", ring_.IsPrebuffering(), model_.IsPrebuffering())) return;
        if (Differ("UnderrunCountdown", ring_.UnderrunCountdown(), model_.UnderrunCountdown())) return;
        if (Differ("HasStorage", ring_.HasStorage(), model_.HasStorage())) return;
        if (Differ("WriteIndex", ring_.WriteIndex(), model_.WriteIndex())) return;
        if (Differ("ReadIndex", ring_.ReadIndex(), model_.ReadIndex())) return;
        // Capacity is compared only once the model has one to compare with.
        if (model_.CapacitySet()) Differ("Capacity", ring_.Capacity(), model_.Capacity());
    }

    void CompareStorage() {
        // Cleared even when there is no storage, so the next Allocate compares slots only if
        // samples were taken in between.
        written_ = false;
        if (!model_.HasStorage()) return;
        const std::vector<std::int16_t>& expected = model_.Slots();
        std::vector<std::int16_t> real(expected.size());
        for (std::uint32_t slot = 0; slot < real.size(); ++slot) real[slot] = ring_.PeekSlot(slot);
        if (real != expected) {
            std::size_t slot = 0;
            while (real[slot] == expected[slot]) ++slot;
            Differ(("slot " + std::to_string(slot)).c_str(), real[slot], expected[slot]);
        }
    }

    void CompareShown() {
        const auto& real = ShownLog();
        const auto& expected = model_.Shown();
        // The sizes must agree before the loop, which indexes both lists with one counter. The log
        // covers the whole run, so a message shown by an earlier Write, Read or Free also surfaces
        // here.
        if (Differ("messages shown", real.size(), expected.size())) return;
        for (std::size_t i = 0; i < real.size(); ++i) {
            if (real[i].first != expected[i] || real[i].second != kCaption) {
                failure_ = "message " + std::to_string(i) + ": ring showed \"" + real[i].first +
                    "\" captioned \"" + real[i].second + "\", model \"" + expected[i] + "\" captioned \"" +
                    kCaption + "\"";
                return;
            }
        }
    }

    // Records the first difference; true if there is one.
    template <typename T>
    bool Differ(const char* what, T real, T expected) {
        if (real == expected) return false;
        std::ostringstream text;
        // The unary plus promotes small types, so a byte-sized value prints as a number rather
        // than a character. Note runs before each call, so trace_.size() is the number of the
        // current operation as Trace lists it.
        text << "step " << trace_.size() << ": " << what << ": ring " << +real << ", model " << +expected;
        failure_ = text.str();
        return true;
    }

    void Note(std::string operation) { trace_.push_back(std::move(operation)); }

    // The operations up to the difference (the last ones if there are many).
    std::string Trace() const {
        constexpr std::size_t kShown = 60;
        std::string text;
        // With 75 operations first is 15: the text says 15 earlier and lists numbers 16 to 75.
        const std::size_t first = trace_.size() > kShown ? trace_.size() - kShown : 0;
        if (first > 0) text += "\n  ... " + std::to_string(first) + " earlier";
        for (std::size_t i = first; i < trace_.size(); ++i)
            text += "\n  " + std::to_string(i + 1) + ". " + trace_[i];
        return text;
    }

    Decoder in_;
    RunStats* stats_;
    PcmJitterBuffer ring_;
    RingModel model_;
    std::uint64_t nextSample_ = 0;
    bool written_ = false;  // samples taken since the storage was last compared
    std::vector<std::string> trace_;
    std::string failure_;
};

}  // namespace

// Each call builds a fresh ring and model, so programs do not affect each other; only stats, if
// given, adds up across calls.
std::string RunModelCheck(const std::uint8_t* data, std::size_t size, RunStats* stats) {
    return Runner(data, size, stats).Run();
}

// ---- writing programs --------------------------------------------------------

void OpScript::Kind(std::uint8_t kind) {
    // Every public writer calls this exactly once and first, which keeps operations_ equal to the
    // number of steps the program decodes to.
    bytes_.push_back(kind);
    ++operations_;
}

// 16002 is 0x3E82 and becomes E0 82 3E. Bits above the 16th are dropped, so 65536 would be written
// as 0.
void OpScript::Literal16(std::uint32_t value) {
    bytes_.push_back(kLiteral);
    bytes_.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8 & 0xFF));
}

OpScript& OpScript::Allocate(AllocFormat format) {
    Kind(kAllocate);
    bytes_.push_back(static_cast<std::uint8_t>(format));
    return *this;
}

OpScript& OpScript::AllocateNull() {
    Kind(kAllocateNull);
    return *this;
}

OpScript& OpScript::Free() {
    Kind(kFree);
    return *this;
}

OpScript& OpScript::Write(std::uint32_t bytes) {
    Kind(kWrite);
    Literal16(bytes);
    return *this;
}

OpScript& OpScript::WriteNull(NullArg which) {
    Kind(kWriteNull);
    // Step takes an odd byte as a null count and an even one as a null source, so any argument
    // other than kByteCount leaves out the data.
    bytes_.push_back(which == NullArg::kByteCount ? 1 : 0);
    return *this;
}

OpScript& OpScript::Read(std::uint32_t room, bool delivered, ReadFormat format) {
    Kind(kRead);
    Literal16(room);
    const std::uint8_t pick = format == ReadFormat::kEightBit ? kReadEightBit
        : format == ReadFormat::kStereo                       ? kReadStereo
                                                              : 0;
    // Delivered 8-bit gives 1 | 6 << 2 = 25, which Step splits back into 25 & 3 = 1 and 25 >> 2 =
    // 6.
    bytes_.push_back(static_cast<std::uint8_t>((delivered ? 1 : 0) | pick << kReadFormatShift));
    return *this;
}

OpScript& OpScript::ReadNull(NullArg which, bool delivered) {
    Kind(kReadNull);
    const std::uint8_t pick = which == NullArg::kData ? 0 : which == NullArg::kFormat ? 1 : 2;
    // Adding 3 leaves the remainder by 3 alone and makes the quotient 1, which Step reads as
    // delivered.
    bytes_.push_back(static_cast<std::uint8_t>(pick + (delivered ? 3 : 0)));
    return *this;
}

}  // namespace ring_check
