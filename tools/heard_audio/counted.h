#pragma once
// Counts in the listener's and the host's texts, so that one of a thing
// never reads as "1 silences". Any thread.
#include <cstdint>
#include <string>

namespace heard {

inline const char* Noun(uint64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// "1 cut", "3 cuts".
inline std::string Counted(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + Noun(n, one, many);
}

}  // namespace heard
