// PcmJitterBuffer against RingModel: fixed pseudo-random programs, and
// hand-written ones that take the ring through its edges (the countdown's
// last reads, the wrap of 8001 slots, the prebuffer threshold, refused
// formats, null pointers, tiny rings).
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model_check.h"

using namespace ring_check;

namespace {

// Deterministic on every platform: mt19937's output sequence is fixed by
// the standard (distributions are not, so none is used).
std::vector<std::uint8_t> RandomProgram(std::uint32_t seed, std::size_t bytes) {
    std::mt19937 engine(seed);
    std::vector<std::uint8_t> program(bytes);
    for (auto& b : program) b = static_cast<std::uint8_t>(engine() >> 24);
    return program;
}

// Seeds in blocks, so that ctest runs the blocks side by side; every block
// must reach every path on its own.
constexpr std::uint32_t kBlocks = 6;
constexpr std::uint32_t kProgramsPerBlock = 50;
constexpr std::size_t kProgramBytes = 1000;  // about 300 operations

class RandomPrograms : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RandomPrograms, AgreeAndReachEveryPath) {
    RunStats stats;
    const std::uint32_t first = GetParam() * kProgramsPerBlock + 1;
    for (std::uint32_t seed = first; seed < first + kProgramsPerBlock; ++seed) {
        const std::string mismatch = RunModelCheck(RandomProgram(seed, kProgramBytes), &stats);
        ASSERT_TRUE(mismatch.empty()) << "seed " << seed << ", " << mismatch;
    }
    // A program set that never reached a path would agree vacuously there.
    EXPECT_GT(stats.prebufferSilences, 0u);
    EXPECT_GT(stats.underrunSlices, 0u);
    EXPECT_GT(stats.audioReads, 0u);
    EXPECT_GT(stats.writeWraps, 0u);
    EXPECT_GT(stats.readWraps, 0u);
    EXPECT_GT(stats.fullRingWrites, 0u);
    EXPECT_GT(stats.refusedFormats, 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomPrograms, ::testing::Range<std::uint32_t>(0, kBlocks),
                         [](const auto& info) {
                             const std::uint32_t first = info.param * kProgramsPerBlock + 1;
                             return "From" + std::to_string(first) + "To" +
                                 std::to_string(first + kProgramsPerBlock - 1);
                         });

struct ScriptCase {
    const char* name;
    OpScript script;
    std::size_t RunStats::*reached;  // a path this program must take
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

OpScript Playing() {
    OpScript s;
    s.Allocate(AllocFormat::kStream).Write(802).Read(16384, false);
    return s;
}

OpScript CountdownRunsOut() {
    OpScript s = Playing();
    for (int read = 1; read <= 1002; ++read) s.Read(16384);
    s.Write(200).Read(16384).Write(602).Read(16384);
    return s;
}

OpScript WrapAt8001() {
    OpScript s;
    s.Allocate(AllocFormat::kStream).Write(12000).Read(16384, false).Write(8000).Read(16384);
    // Then around again with odd rooms straddling the end of the storage.
    for (int i = 0; i < 12; ++i) s.Write(1802).Read(1001).Read(801);
    return s;
}

OpScript PrebufferThreshold() {
    OpScript s;
    s.Allocate(AllocFormat::kStream).Write(800).Read(16384, false).Read(0).Read(1).Write(2).Read(801);
    s.Read(16384).Read(16384).Write(7).Read(1).Read(0).Read(50).Read(16384);
    return s;
}

OpScript FullRing() {
    OpScript s;
    s.Allocate(AllocFormat::kStream).Write(20000).Write(2).Read(2000, false).Write(2002).Write(2000).Write(1);
    s.Allocate(AllocFormat::kStream).Write(16000).Read(16384);
    return s;
}

OpScript Formats() {
    OpScript s = Playing();
    s.Write(1000).Read(800, true, ReadFormat::kEightBit).Read(800, false, ReadFormat::kStereo).Read(800);
    s.Allocate(AllocFormat::kEightBit).Write(800).Read(800).Read(800, false).Free();
    s.Allocate(AllocFormat::kStereo).Write(1000).Read(16384, true, ReadFormat::kStereo).Read(16384, false);
    s.Allocate(AllocFormat::kRate16000).Write(40000).Write(40000).Read(65535, false);
    s.Allocate(AllocFormat::kRate11025).Write(30000).Read(30000);
    return s;
}

OpScript NullPointers() {
    OpScript s;
    s.AllocateNull().WriteNull(NullArg::kData).ReadNull(NullArg::kFormat, false);
    s.Allocate(AllocFormat::kStream).Write(1000).AllocateNull().Read(16384, false);
    s.WriteNull(NullArg::kData).WriteNull(NullArg::kByteCount).Write(1000);
    s.ReadNull(NullArg::kData).ReadNull(NullArg::kFormat).ReadNull(NullArg::kByteCount, false).Read(16384);
    s.Free().Free().ReadNull(NullArg::kByteCount, false).Read(100);
    return s;
}

OpScript AllocateKeepsStateAndZeroes() {
    OpScript s = Playing();
    s.Write(16000).Read(8000).Allocate(AllocFormat::kStream).Read(800).Write(100).Read(800);
    for (int read = 0; read < 1001; ++read) s.Read(80);
    s.Allocate(AllocFormat::kRate11025).Read(80).Free().Read(80).Allocate(AllocFormat::kStream).Read(80);
    return s;
}

OpScript TinyRings() {
    OpScript s;
    s.Allocate(AllocFormat::kRate0).Write(2).Read(2, false);
    s.Allocate(AllocFormat::kRate1).Write(4).Read(4, false).Write(2).Read(2);
    s.Allocate(AllocFormat::kRate2).Write(6).Read(1).Read(6, false).Write(6).Read(6).Write(4).Read(2).Read(2);
    s.Allocate(AllocFormat::kRate400).Write(900).Read(900, false).Read(900);  // full at 400: stays silent
    s.Allocate(AllocFormat::kRate401).Write(900).Read(900, false).Write(900).Read(900);
    return s;
}

const ScriptCase kScripts[] = {
    {"CountdownRunsOutOnRead1001", CountdownRunsOut(), &RunStats::underrunSlices},
    {"WrapAt8001", WrapAt8001(), &RunStats::readWraps},
    {"PrebufferThreshold", PrebufferThreshold(), &RunStats::audioReads},
    {"FullRing", FullRing(), &RunStats::fullRingWrites},
    {"Formats", Formats(), &RunStats::refusedFormats},
    {"NullPointers", NullPointers(), &RunStats::audioReads},
    {"AllocateKeepsStateAndZeroes", AllocateKeepsStateAndZeroes(), &RunStats::prebufferSilences},
    {"TinyRings", TinyRings(), &RunStats::writeWraps},
};

class RingModelScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(RingModelScript, Agrees) {
    const ScriptCase& c = GetParam();
    RunStats stats;
    const std::string mismatch = RunModelCheck(c.script.Bytes(), &stats);
    EXPECT_TRUE(mismatch.empty()) << mismatch;
    // The program decoded as it was written, and took its path.
    EXPECT_EQ(stats.steps, c.script.Operations());
    EXPECT_GT(stats.*c.reached, 0u);
}

INSTANTIATE_TEST_SUITE_P(Edges, RingModelScript, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
