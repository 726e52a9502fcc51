#pragma once
// A second floor of the main job's table: a plain DirectSound host on the
// default device (the same sink), the way an application plays a live
// stream without DirectShow: one looping secondary buffer, each packet
// written as it arrives just ahead of the play cursor, the audio ahead kept
// between 40 and 60 ms (what arrives beyond that waits in the host), and
// silence written after it so that a late packet is heard as a gap, never
// as old audio played again. Its pushes are laid on the same time axis as
// the filter's, so the same code measures what was heard. Caller's thread.
#include <windows.h>

#include <string>
#include <vector>

#include "arrival_schedule.h"
#include "waveout_floor.h"

// Plays `packets` of `audio` from `origin` (a QueryPerformanceCounter value),
// then silence until `lastHeard` answers true (kept in run.lastHeard), at
// most 10 s (the play cursor passes audio that the mixer and the sound
// server still hold); false with the reason when the device or its buffer
// cannot be made.
bool PlayThroughDirectSound(const std::vector<int16_t>& audio, const std::vector<Packet>& packets,
                            LARGE_INTEGER origin, const LastHeard& lastHeard, FloorRun& run,
                            std::string& error);
