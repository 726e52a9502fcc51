#pragma once
// The delivery modes a run streams through the filter, as the host's
// --modes names them: a comma-separated list of default, paced or
// paced:TARGET (ms), adaptive or adaptive:MIN-MAX (ms). Each mode's files
// carry its name as a prefix ("paced-pushed.wav"), none for the default
// delivery; a mode named twice adds its setting ("paced-40-"). Any thread.
#include <string>
#include <vector>

struct DeliveryMode {
    enum class Kind { Default, Paced, Adaptive } kind = Kind::Default;
    long target = 0;  // paced: ms, 0 for the filter's default
    long minMs = 0, maxMs = 0;  // adaptive: ms, 0 for the filter's defaults
    std::string label;  // as given, e.g. "paced:40"
    std::string prefix;  // of the mode's files
};

// False with one line naming the bad entry and what is accepted.
bool ParseModes(const std::string& list, std::vector<DeliveryMode>& modes, std::string& error);
