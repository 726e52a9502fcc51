#pragma once
// The floor of the main job's table: a plain waveOut host on the default
// device (the same sink), four 20 ms buffers, that writes each packet of the
// arrival plan as it arrives (waiting for a buffer to come back when all
// four are queued). Its pushes are laid on the same time axis as the
// filter's, so the same code measures what was heard. Caller's thread.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "arrival_schedule.h"
#include "stream_report.h"

struct FloorRun {
    std::vector<PushRecord> pushes;
    std::vector<int16_t> written;  // every sample handed to the device, in order
    bool lastHeard = false;  // `lastHeard` answered true within the 10 s
};

// Answers whether the last audio written has been heard yet; asked every
// few tens of ms once the last packet is written.
using LastHeard = std::function<bool()>;

// The end of a floor's run: `playOn` keeps the device fed with silence,
// waits a few ms and says whether all the audio has left the host; from
// then on `lastHeard` is asked, at most every 50 ms since each answer reads
// and searches the recording, until it answers true (returned) or 10 s
// have passed (false).
bool PlayOnUntilHeard(LARGE_INTEGER origin, const LastHeard& lastHeard, const std::function<bool()>& playOn);

// Plays `packets` of `audio` from `origin` (a QueryPerformanceCounter value),
// then silence until `lastHeard` answers true (kept in run.lastHeard), at
// most 10 s: the platform counts a buffer played once its mixer has taken
// it, and closing the device then would lose what the mixer and the sound
// server still hold.
// False with the reason when the device cannot be opened.
bool PlayThroughWaveOut(const std::vector<int16_t>& audio, const std::vector<Packet>& packets,
                        LARGE_INTEGER origin, const LastHeard& lastHeard, FloorRun& run,
                        std::string& error);
