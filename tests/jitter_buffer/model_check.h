#pragma once
// The model check of the jitter buffer: a byte string is decoded into a
// sequence of Allocate, Write, Read and Free calls, each run on a real
// PcmJitterBuffer and on RingModel, and every result and the observable
// state after every step must agree. Any byte string is a valid program (a
// fuzzer feeds them in); OpScript writes them by hand for chosen sequences.
// Single thread; swaps the error reporter's sink while it runs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ring_check {

// Formats Allocate can be given, by index in the encoding.
enum class AllocFormat : std::uint8_t {
    kStream,  // 8000 Hz mono 16-bit: 8001 slots
    kRate11025,
    kRate16000,
    kRate0,  // one slot: never holds a sample
    kRate1,
    kRate2,
    kRate400,  // holds at most 400 samples: can never leave prebuffering
    kRate401,  // holds exactly one sample more than the threshold
    kEightBit,
    kStereo,  // 16-bit, so Allocate takes it; reads with it are refused
    kCount
};

// Formats Read can be given.
enum class ReadFormat : std::uint8_t { kStream, kEightBit, kStereo };

// Which pointer a null-pointer operation leaves out.
enum class NullArg : std::uint8_t { kData, kFormat, kByteCount };

// What the decoded operations reached, summed over runs: shows that a set
// of inputs exercised the paths that matter.
struct RunStats {
    std::size_t steps = 0;
    std::size_t prebufferSilences = 0;
    std::size_t underrunSlices = 0;
    std::size_t audioReads = 0;
    std::size_t writeWraps = 0;  // a write that ended at a lower index
    std::size_t readWraps = 0;
    std::size_t fullRingWrites = 0;  // offered bytes, none taken, storage held
    std::size_t refusedFormats = 0;
};

// Runs the program in data[0, size). Returns a description of the first
// difference between ring and model (with the operations leading to it),
// or an empty string.
std::string RunModelCheck(const std::uint8_t* data, std::size_t size, RunStats* stats = nullptr);

inline std::string RunModelCheck(const std::vector<std::uint8_t>& program, RunStats* stats = nullptr) {
    return RunModelCheck(program.data(), program.size(), stats);
}

// Writes programs operation by operation, in the encoding RunModelCheck reads.
class OpScript {
public:
    OpScript& Allocate(AllocFormat format);
    OpScript& AllocateNull();
    OpScript& Free();
    OpScript& Write(std::uint32_t bytes);  // bytes < 65536
    OpScript& WriteNull(NullArg which);  // kData or kByteCount
    OpScript& Read(std::uint32_t room, bool delivered = true, ReadFormat format = ReadFormat::kStream);
    OpScript& ReadNull(NullArg which, bool delivered = true);

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    std::size_t Operations() const { return operations_; }

private:
    void Kind(std::uint8_t kind);
    void Literal16(std::uint32_t value);
    std::vector<std::uint8_t> bytes_;
    std::size_t operations_ = 0;
};

}  // namespace ring_check
