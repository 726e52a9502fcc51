// libFuzzer entry: every input is a program for the model check; a
// difference between ring and model aborts with its description, so the
// fuzzer keeps the input as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string mismatch = ring_check::RunModelCheck(data, size);
    if (!mismatch.empty()) {
        std::fprintf(stderr, "ring and model differ: %s\n", mismatch.c_str());
        std::abort();
    }
    return 0;
}
