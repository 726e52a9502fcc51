#pragma once
// Reads an arrival plan from a text file: one push a line, "SECONDS SAMPLES"
// (seconds since the first push, samples of the sender's audio the push
// carries), optionally a third field LOST (samples of the sender's audio
// lost in the network just before it: the push then carries the audio after
// them); "run SECONDS" on a line of its own says when the graph runs (by
// default at the first push; pushes before it are made while the graph is
// stopped; a negative time runs it that long before the first push, as a
// host that waits for its sender has it); "#" starts a comment. Times never
// go back. Any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "arrival_schedule.h"

struct PlanFile {
    std::vector<Packet> packets;  // firstSample counts the lost audio too
    double runAt = 0;
    uint64_t senderSamples = 0;  // audio the plan needs: pushed and lost
};

// False with one line naming the file, the line and what is accepted.
bool ReadPlanFile(const std::string& path, PlanFile& plan, std::string& error);
