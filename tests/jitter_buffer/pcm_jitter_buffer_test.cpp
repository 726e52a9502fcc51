// Single-threaded behaviour of PcmJitterBuffer: prebuffering, underrun
// filling and countdown, ring arithmetic, formats, storage changes and the
// errors shown to the user.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ring_fixture.h"

using namespace ring_test;

namespace {

// 16384 bytes hold 8192 samples, more than the 8000 that an 8001-slot ring can keep, so a read
// with this room can empty the stream's ring in one go.
constexpr std::uint32_t kRoom = 16384;  // the stream's media sample size
const WAVEFORMATEX kStream = Format();

// Counts from the two indexes alone. Equal indexes mean empty, never full, because a write leaves
// one slot unused. With write 1999, read 6000 and 8001 slots it gives 8001 - 6000 + 1999 = 4000.
std::uint32_t Buffered(const PcmJitterBuffer& ring) {
    const std::uint32_t w = ring.WriteIndex(), r = ring.ReadIndex();
    return w >= r ? w - r : ring.Capacity() - r + w;
}

// A ring of 8001 slots that has left prebuffering: 401 samples pushed and
// read in one go. Countdown 1000, ring empty, next sequence value 401.
void StartPlaying(PcmJitterBuffer& ring) {
    ASSERT_EQ(ring.Allocate(&kStream), S_OK);
    ASSERT_EQ(Push(ring, 0, 401), 802u);
    // The false flag sends the ring back to prebuffering, but 401 samples are just over the
    // threshold of 400, so the same read leaves that state again and hands out all 802 bytes.
    ASSERT_EQ(Pull(ring, kRoom, false), CountingRun(0, 401));
    ASSERT_FALSE(ring.IsPrebuffering());
    ASSERT_EQ(ring.UnderrunCountdown(), 1000);
}

// ---- one read, by state ---------------------------------------------------

struct ReadCase {
    const char* name;
    bool playing;  // left prebuffering before the case
    // They continue the counting sequence at 401 when the ring is already playing, and start it at
    // 0 otherwise.
    std::uint32_t buffered;  // samples pushed before the read
    // False puts the ring back into prebuffering before the read looks at how much is buffered.
    bool delivered;
    std::uint32_t room;  // bytes
    std::uint32_t bytesOut;
    bool audio;  // the oldest samples, else zeros
    bool prebufferingAfter;
    // A read that finds samples sets this to 1000, even if it then hands out only silence. An
    // empty read while playing takes one off.
    std::int32_t countdownAfter;
    std::uint32_t bufferedAfter;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of a dump of its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadOutcome : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadOutcome, HandsOutAndChangesStateAsExpected) {
    const ReadCase& c = GetParam();
    PcmJitterBuffer ring;
    std::uint64_t next = 0;
    if (c.playing) {
        StartPlaying(ring);
        next = 401;
    } else {
        ASSERT_EQ(ring.Allocate(&kStream), S_OK);
    }
    ASSERT_EQ(Push(ring, next, c.buffered), 2 * c.buffered);

    const auto out = Pull(ring, c.room, c.delivered);

    ASSERT_EQ(out.size() * 2, c.bytesOut);
    // Samples of the counting sequence are never 0, so zeros cannot be mistaken for audio. AllZero
    // is true for an empty vector, so rows with no output belong in the else branch.
    if (c.audio) EXPECT_EQ(out, CountingRun(next, c.bytesOut / 2));
    else EXPECT_TRUE(AllZero(out));
    EXPECT_EQ(ring.IsPrebuffering(), c.prebufferingAfter);
    EXPECT_EQ(ring.UnderrunCountdown(), c.countdownAfter);
    EXPECT_EQ(Buffered(ring), c.bufferedAfter);
}

// Silence is capped at 400 samples (800 bytes) while prebuffering and at 40 samples (80 bytes) in
// an underrun; a smaller room cuts it further. PlayingOddRoom: 7 bytes hold 3 whole samples, so 6
// bytes go out and 7 of 10 samples stay. PlayingRoom0 and PlayingRoom1: the 10 samples first set
// the countdown to 1000, but none fits, so the read counts as an underrun and ends at 999.
// PrebufferEmpty keeps countdown 0 because no read has found a sample yet.
const ReadCase kReadCases[] = {
    // name                    playing buffered deliv room   out   audio  pre    count buffered
    {"PrebufferEmpty", false, 0, true, kRoom, 800, false, true, 0, 0},
    {"PrebufferAt400", false, 400, true, kRoom, 800, false, true, 1000, 400},
    {"PrebufferAt401", false, 401, true, kRoom, 802, true, false, 1000, 0},
    {"PrebufferRoom50", false, 0, true, 50, 50, false, true, 0, 0},
    {"PrebufferRoom1", false, 0, true, 1, 0, false, true, 0, 0},
    {"RestartWith1000", true, 1000, false, kRoom, 2000, true, false, 1000, 0},
    {"RestartWith400", true, 400, false, kRoom, 800, false, true, 1000, 400},
    {"PlayingFullRing", true, 8000, true, kRoom, 16000, true, false, 1000, 0},
    {"PlayingRoomLimits", true, 8000, true, 2000, 2000, true, false, 1000, 7000},
    {"PlayingOneSample", true, 1, true, kRoom, 2, true, false, 1000, 0},
    {"PlayingOddRoom", true, 10, true, 7, 6, true, false, 1000, 7},
    {"PlayingRoom0", true, 10, true, 0, 0, false, false, 999, 10},
    {"PlayingRoom1", true, 10, true, 1, 0, false, false, 999, 10},
    {"PlayingEmpty", true, 0, true, kRoom, 80, false, false, 999, 0},
    {"PlayingEmptyRoom50", true, 0, true, 50, 50, false, false, 999, 0},
};

// The case name becomes part of the test name, so it has to be unique within the table and consist
// of plain letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, ReadOutcome, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The countdown starts at 1000 and read 1000 brings it to 0 with the ring still playing. Only the
// next empty read, which finds it already at 0, changes the state.
TEST(PcmJitterBuffer, LongUnderrunReturnsToPrebufferingOnRead1001) {
    PcmJitterBuffer ring;
    StartPlaying(ring);
    for (std::int32_t read = 1; read <= 1000; ++read) {
        const auto out = Pull(ring, kRoom);
        ASSERT_EQ(out.size(), 40u) << "read " << read;
        ASSERT_TRUE(AllZero(out));
        ASSERT_FALSE(ring.IsPrebuffering()) << "read " << read;
        ASSERT_EQ(ring.UnderrunCountdown(), 1000 - read);
    }
    // The read that switches the state still hands out the short 40-sample slice; the longer
    // prebuffer silence starts with the read after it.
    const auto read1001 = Pull(ring, kRoom);
    EXPECT_EQ(read1001.size(), 40u);
    EXPECT_TRUE(AllZero(read1001));
    EXPECT_TRUE(ring.IsPrebuffering());
    EXPECT_EQ(ring.UnderrunCountdown(), 0);

    // 400 samples instead of 40 show the new state in the output itself, not just in the flag.
    EXPECT_EQ(Pull(ring, kRoom).size(), 400u);

    // A push below the threshold no longer comes out at once.
    ASSERT_EQ(Push(ring, 401, 100), 200u);
    const auto held = Pull(ring, kRoom);
    EXPECT_EQ(held.size(), 400u);
    EXPECT_TRUE(AllZero(held));
}

// ---- writes ---------------------------------------------------------------

struct WriteCase {
    const char* name;
    std::vector<std::uint32_t> offered;  // bytes, one write each
    // Needs one entry for each offered write, since the test walks both vectors with the same
    // index.
    std::vector<std::uint32_t> taken;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteOutcome : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteOutcome, TakesWhatFitsInWholeSamples) {
    const WriteCase& c = GetParam();
    PcmJitterBuffer ring;
    ASSERT_EQ(ring.Allocate(&kStream), S_OK);
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < c.offered.size(); ++i) {
        // The extra sample keeps the last byte of an odd count inside the buffer: 7 bytes need 7 /
        // 2 + 1 = 4 samples.
        const auto run = CountingRun(next, c.offered[i] / 2 + 1);
        std::uint32_t bytes = c.offered[i];
        ring.Write(run.data(), &bytes);
        EXPECT_EQ(bytes, c.taken[i]) << "write " << i;
        // Advances by what was taken, not by what was offered, so the next write repeats the
        // refused samples and the slots hold one unbroken sequence.
        next += bytes / 2;
    }
    // Nothing is read and at most 8000 samples fit, so the write index never wraps and equals the
    // total taken.
    ASSERT_EQ(ring.WriteIndex(), next);
    ASSERT_EQ(ring.ReadIndex(), 0u);
    for (std::uint32_t slot = 0; slot < next; ++slot)
        ASSERT_EQ(ring.PeekSlot(slot), Counting(slot)) << "slot " << slot;
    // The slot after the last sample must still be zero. It exists even in a full ring, where it
    // is slot 8000, the one kept unused.
    EXPECT_EQ(ring.PeekSlot(static_cast<std::uint32_t>(next)), 0);
}

// An empty ring of 8001 slots takes 8000 samples, or 16000 bytes. ExactlyFills writes 7999
// samples, then the last one that fits, then gets 0.
const WriteCase kWriteCases[] = {
    {"MoreThanFits", {20000, 2}, {16000, 0}},
    {"ExactlyFills", {15998, 2, 2}, {15998, 2, 0}},
    {"OddCountDropsLastByte", {7, 1, 0, 3}, {6, 0, 0, 2}},
    {"PushSizedChunks", {320, 320, 320}, {320, 320, 320}},
};

INSTANTIATE_TEST_SUITE_P(Cases, WriteOutcome, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PcmJitterBuffer, IndexesWrapAtCapacityAndKeepPushOrder) {
    PcmJitterBuffer ring;
    ASSERT_EQ(ring.Allocate(&kStream), S_OK);
    ASSERT_EQ(Push(ring, 0, 6000), 12000u);
    // Empties the ring with both indexes at 6000, so that the next push has to cross the end of
    // the storage.
    ASSERT_EQ(Pull(ring, kRoom, false).size(), 6000u);

    ASSERT_EQ(Push(ring, 6000, 4000), 8000u);
    // Of the 4000 samples, 2001 fill slots 6000 to 8000 and 1999 go to slots 0 to 1998, which
    // leaves the write index at 1999.
    EXPECT_EQ(ring.WriteIndex(), 1999u);
    EXPECT_EQ(ring.PeekSlot(6000), Counting(6000));
    EXPECT_EQ(ring.PeekSlot(8000), Counting(8000));
    EXPECT_EQ(ring.PeekSlot(0), Counting(8001));
    EXPECT_EQ(ring.PeekSlot(1998), Counting(9999));

    // Full across the seam: read 6000 > write 1999 leaves 4000 free slots.
    EXPECT_EQ(Push(ring, 10000, 5000), 8000u);
    // With read at 6000 and write at 5999 the free count is 6000 - 5999 - 1 = 0. Taking one more
    // sample would make the indexes equal, and the full ring would look empty.
    EXPECT_EQ(Push(ring, 14000, 1), 0u);
    EXPECT_EQ(ring.WriteIndex(), 5999u);

    auto out = Pull(ring, kRoom);
    // The read crosses the seam too: 2001 samples up to slot 8000, then 5999 from slot 0, ending
    // where the write index stands.
    EXPECT_EQ(out, CountingRun(6000, 8000));
    EXPECT_EQ(ring.ReadIndex(), 5999u);
}

// The paced delivery's reads: no play state, across the seam, and a drop
// that releases the oldest samples without copying them.
TEST(PcmJitterBuffer, ConsumeTakesOrDropsTheOldestAcrossTheSeam) {
    PcmJitterBuffer ring;
    EXPECT_EQ(ring.Buffered(), 0u) << "no storage";
    ASSERT_EQ(ring.Allocate(&kStream), S_OK);
    ASSERT_EQ(Push(ring, 0, 7990), 15980u);
    // A null destination means drop: the samples are released and counted in the result, but
    // copied nowhere. Both indexes then stand 11 slots before the end.
    EXPECT_EQ(ring.Consume(nullptr, 7990), 7990u);
    ASSERT_EQ(Push(ring, 7990, 100), 200u);  // slots 7990 .. 8000, then 0 ..
    EXPECT_EQ(ring.Buffered(), 100u);

    std::vector<std::int16_t> out(60, kSentinel);
    EXPECT_EQ(ring.Consume(out.data(), 60), 60u);
    // 11 of these samples lie before the seam and 49 after it.
    EXPECT_EQ(out, CountingRun(7990, 60));
    EXPECT_EQ(ring.Consume(nullptr, 30), 30u);
    out.assign(60, kSentinel);
    EXPECT_EQ(ring.Consume(out.data(), 60), 10u) << "only what is there";
    out.resize(10);
    // 60 taken and 30 dropped after 7990 make 8080 the next value, with 10 of the 100 samples
    // left.
    EXPECT_EQ(out, CountingRun(8080, 10));
    EXPECT_EQ(ring.Buffered(), 0u);
    // 7990 samples were buffered, far over the threshold, yet the ring is still in its starting
    // state because no Read has looked at them.
    EXPECT_TRUE(ring.IsPrebuffering()) << "the play state is Read's alone";
}

// ---- reads that hand out nothing ------------------------------------------

struct RejectedReadCase {
    const char* name;
    WAVEFORMATEX format;
    // Passes a null pointer in place of the format above, which is then ignored.
    bool nullFormat;
    bool nullDestination;
};

void PrintTo(const RejectedReadCase& c, std::ostream* os) { *os << c.name; }

class RejectedRead : public ::testing::TestWithParam<RejectedReadCase> {};

TEST_P(RejectedRead, GivesNothingAndOnlyHonoursTheDeliveredFlag) {
    const RejectedReadCase& c = GetParam();
    for (const bool delivered : {true, false}) {
        PcmJitterBuffer ring;
        StartPlaying(ring);
        // 500 samples are over the threshold, so a read that got as far as counting them would
        // clear prebuffering again. Seeing it still set after a false flag shows that the refusal
        // comes first.
        ASSERT_EQ(Push(ring, 401, 500), 1000u);
        const std::uint32_t write = ring.WriteIndex(), read = ring.ReadIndex();

        std::vector<std::int16_t> destination(kRoom / 2, kSentinel);
        std::uint32_t bytes = kRoom;
        ring.Read(c.nullFormat ? nullptr : &c.format, c.nullDestination ? nullptr : destination.data(),
                  &bytes, delivered);

        EXPECT_EQ(bytes, 0u) << "delivered " << delivered;
        EXPECT_EQ(destination[0], kSentinel);
        EXPECT_EQ(ring.WriteIndex(), write);
        EXPECT_EQ(ring.ReadIndex(), read);
        EXPECT_EQ(ring.UnderrunCountdown(), 1000);
        EXPECT_EQ(ring.IsPrebuffering(), !delivered);
    }
}

const RejectedReadCase kRejectedReads[] = {
    {"EightBit", Format(8000, 8, 1), false, false},
    {"Stereo", Format(8000, 16, 2), false, false},
    {"NullFormat", Format(), true, false},
    {"NullDestination", Format(), false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, RejectedRead, ::testing::ValuesIn(kRejectedReads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PcmJitterBuffer, WithoutStorageTakesAndGivesNothing) {
    PcmJitterBuffer fresh;
    EXPECT_FALSE(fresh.HasStorage());
    EXPECT_TRUE(fresh.IsPrebuffering());
    EXPECT_EQ(fresh.UnderrunCountdown(), 0);
    EXPECT_EQ(Push(fresh, 0, 160), 0u);
    // Not even silence comes out, whereas an empty ring that has storage would give 400 zero
    // samples here.
    EXPECT_TRUE(Pull(fresh, kRoom).empty());

    PcmJitterBuffer freed;
    StartPlaying(freed);
    freed.Free();
    EXPECT_EQ(Push(freed, 0, 160), 0u);
    EXPECT_TRUE(Pull(freed, kRoom).empty());
    // Free leaves the play state alone, so the ring still counts as playing without any storage.
    EXPECT_FALSE(freed.IsPrebuffering());
    EXPECT_TRUE(Pull(freed, kRoom, false).empty());
    EXPECT_TRUE(freed.IsPrebuffering()) << "the delivered flag applies before the storage check";
}

TEST(PcmJitterBuffer, NullPointersAreAnsweredNotFollowed) {
    RecordedErrors errors;
    PcmJitterBuffer ring;
    EXPECT_EQ(ring.Allocate(nullptr), E_POINTER);
    EXPECT_FALSE(ring.HasStorage());
    ASSERT_EQ(ring.Allocate(&kStream), S_OK);

    std::uint32_t bytes = 320;
    ring.Write(nullptr, &bytes);
    EXPECT_EQ(bytes, 0u);
    const auto run = CountingRun(0, 160);
    // Without a byte count there is nowhere to report a result, so the only evidence is the write
    // index checked below, which must not move.
    ring.Write(run.data(), nullptr);
    std::int16_t destination[8] = {};
    ring.Read(&kStream, destination, nullptr, true);
    EXPECT_EQ(ring.WriteIndex(), 0u);
    EXPECT_TRUE(errors.Shown().empty());
    EXPECT_EQ(PcmJitterBuffer::GetWaveFormat(nullptr), nullptr);
}

// ---- storage --------------------------------------------------------------

TEST(PcmJitterBuffer, AllocateOnFilledRingEmptiesAndZeroesButKeepsPlayState) {
    struct Start {
        const char* name;
        bool playing;
        bool prebuffering;
        std::int32_t countdown;
    };
    for (const Start& s : {Start{"prebuffering", false, true, 1000}, Start{"playing", true, false, 999}}) {
        SCOPED_TRACE(s.name);
        RecordedErrors errors;
        PcmJitterBuffer ring;
        if (s.playing) {
            StartPlaying(ring);
            // 999 differs from both the initial 0 and the refill value 1000, so a reset of the
            // countdown by Allocate would show.
            Pull(ring, kRoom);  // one empty read: countdown 999
            ASSERT_EQ(Push(ring, 401, 7000), 14000u);
        } else {
            ASSERT_EQ(ring.Allocate(&kStream), S_OK);
            ASSERT_EQ(Push(ring, 0, 400), 800u);
            Pull(ring, kRoom);  // 400 is not enough: still prebuffering, countdown 1000
            // Leaves 700 samples in the ring with the write index at 700, so there is something
            // for Allocate to empty and zero.
            ASSERT_EQ(Push(ring, 400, 300), 600u);
        }
        ASSERT_EQ(ring.IsPrebuffering(), s.prebuffering);
        ASSERT_EQ(ring.UnderrunCountdown(), s.countdown);

        ASSERT_EQ(ring.Allocate(&kStream), S_OK);

        EXPECT_TRUE(errors.Shown().empty());
        EXPECT_EQ(ring.Capacity(), 8001u);
        EXPECT_EQ(ring.WriteIndex(), 0u);
        EXPECT_EQ(ring.ReadIndex(), 0u);
        // Checks the whole storage, not just the part in use, since old samples must not survive a
        // replacement.
        for (std::uint32_t slot = 0; slot < ring.Capacity(); ++slot)
            ASSERT_EQ(ring.PeekSlot(slot), 0) << "slot " << slot;
        EXPECT_EQ(ring.IsPrebuffering(), s.prebuffering);
        EXPECT_EQ(ring.UnderrunCountdown(), s.countdown);
    }
}

TEST(PcmJitterBuffer, AllocateSizesTheRingFromTheSampleRate) {
    PcmJitterBuffer ring;
    const WAVEFORMATEX wide = Format(16000);
    ASSERT_EQ(ring.Allocate(&wide), S_OK);
    // One slot more than the sample rate, so the ring holds exactly one second of sound: 16000
    // samples here, which is why 20000 offered samples give 32000 bytes taken.
    EXPECT_EQ(ring.Capacity(), 16001u);
    std::uint32_t taken = Push(ring, 0, 20000);
    EXPECT_EQ(taken, 32000u);

    WAVEFORMATEX native{};
    ASSERT_EQ(PcmJitterBuffer::GetWaveFormat(&native), &native);
    ASSERT_EQ(ring.Allocate(&native), S_OK);
    EXPECT_EQ(ring.Capacity(), 8001u);
}

TEST(PcmJitterBuffer, EightBitAllocateShowsMismatchAndFailsWithoutStorage) {
    RecordedErrors errors;
    PcmJitterBuffer ring;
    StartPlaying(ring);
    ASSERT_EQ(Push(ring, 401, 100), 200u);
    const std::uint32_t write = ring.WriteIndex(), read = ring.ReadIndex();

    // The rate differs from the stream's on purpose, so that the changed capacity below can be
    // told from the old 8001.
    const WAVEFORMATEX eightBit = Format(11025, 8);
    EXPECT_EQ(ring.Allocate(&eightBit), VFW_E_TYPE_NOT_ACCEPTED);

    ASSERT_EQ(errors.Shown().size(), 1u);
    EXPECT_EQ(errors.Shown()[0].first, "bits per sample mismatch");
    EXPECT_EQ(errors.Shown()[0].second, ring_test::kExpectedCaption);
    EXPECT_FALSE(ring.HasStorage());
    // The refused format still sets the slot count, and the old storage is gone, while both
    // indexes keep their values. Capacity and indexes therefore say nothing about whether storage
    // is held; HasStorage does.
    EXPECT_EQ(ring.Capacity(), 11026u);
    EXPECT_EQ(ring.WriteIndex(), write);
    EXPECT_EQ(ring.ReadIndex(), read);
    EXPECT_EQ(Push(ring, 0, 160), 0u);
    EXPECT_TRUE(Pull(ring, kRoom).empty());
}

TEST(PcmJitterBuffer, FreeReleasesStorageAndKeepsPlayState) {
    PcmJitterBuffer ring;
    StartPlaying(ring);
    Pull(ring, kRoom);
    ASSERT_EQ(Push(ring, 401, 100), 200u);

    ring.Free();
    EXPECT_FALSE(ring.HasStorage());
    EXPECT_EQ(ring.WriteIndex(), 0u);
    EXPECT_EQ(ring.ReadIndex(), 0u);
    // Free resets the indexes but not the slot count, which keeps the value of the last Allocate.
    EXPECT_EQ(ring.Capacity(), 8001u);
    EXPECT_FALSE(ring.IsPrebuffering());
    EXPECT_EQ(ring.UnderrunCountdown(), 999);
    // A second Free has nothing to release and must leave the ring as it is.
    ring.Free();
    EXPECT_FALSE(ring.HasStorage());

    ASSERT_EQ(ring.Allocate(&kStream), S_OK);
    EXPECT_EQ(Push(ring, 0, 160), 320u);
}

TEST(PcmJitterBuffer, NativeFormatIsPcmMono8kHz16Bit) {
    WAVEFORMATEX format;
    // Fills the structure with a nonzero pattern first, so that a field GetWaveFormat leaves unset
    // fails its check, including cbSize, which must be 0.
    std::memset(&format, 0xAB, sizeof format);
    ASSERT_EQ(PcmJitterBuffer::GetWaveFormat(&format), &format);
    EXPECT_EQ(format.wFormatTag, 1);
    EXPECT_EQ(format.nChannels, 1);
    EXPECT_EQ(format.nSamplesPerSec, 8000u);
    // Follows from the other fields: one 16-bit channel makes a block of 2 bytes, and 8000 blocks
    // a second make 16000 bytes.
    EXPECT_EQ(format.nAvgBytesPerSec, 16000u);
    EXPECT_EQ(format.nBlockAlign, 2);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.cbSize, 0);
}

}  // namespace
