#pragma once
// What a listener heard of a session, piece by piece: each 20 ms piece of
// the pushed audio located in the recording (piece_locator.h), and from
// those places the push-to-ear latency over time, the audible events, the
// audio that was dropped and the rate at which the pushed audio was played.
// It needs no bit-exact copy, so it measures a path that resamples as it
// measures one that does not. Caller's thread; pure computation.
//
// An audible event is a place between two pieces heard one after the other
// (no piece between them heard) where the recording is not the pushed audio
// played on: the later piece is heard more than 3 ms earlier or later than
// the earlier one's place plus the pushed audio between them (at the rate
// of the pieces before) would have it, or the recording between them holds
// more than 3 ms of silence. Its step is that difference: below 0 audio was
// dropped (a cut), above 0 something was inserted (a silence, or audio that
// is not the pushed one). Each event is the network's when a packet due
// around it arrived late or was lost (glitch_cause.h). Where the same
// analysis of what the source delivered (its output stream, before the
// renderer) is at hand, an event it does not have there is the renderer's
// or the sound path's: downstream, not the source's (MarkDownstream).
#include <cstdint>
#include <string>
#include <vector>

#include "glitch_cause.h"
#include "piece_locator.h"

namespace heard {

struct AudibleEvent {
    double heardAt;  // seconds into the recording, where the later piece starts
    double pushedAt;  // push time of the later piece
    double step;  // seconds; < 0: audio dropped, > 0: inserted
    double silence;  // seconds of the longest silence in between
    bool network;  // a packet due around it arrived late or was lost
    uint64_t pushedFrom = 0, pushedTo = 0;  // first pushed samples of the pieces either side
    bool downstream = false;  // not in what the source delivered
};

struct Playout {
    std::vector<HeardPiece> pieces;
    std::vector<AudibleEvent> events;
    uint64_t piecesFound = 0;
    double notHeardAtStart = 0;  // seconds of pushed audio before the first piece heard
    // Seconds of pushed audio dropped at the events: what the step and the
    // silence leave unheard (a cut, or audio replaced by silence).
    double dropped = 0;
    double droppedDownstream = 0;  // of it, at the events downstream
    double notHeardAtEnd = 0;  // after the last piece heard
    // Rate of play against the pushed audio, in per cent above 1 (heard
    // samples per pushed sample), per second of push time with pieces heard
    // on without an event: push time, per cent.
    std::vector<std::pair<double, double>> rate;

    // Push-to-ear latency of the pieces found, seconds. `Start`: the median
    // over the pieces pushed in the first second.
    double Start() const;
    double Percentile(double p) const;
    // From `from` s of push time on: the median latency and how far below
    // and above it the pieces' latencies go (how steady a drifting sender
    // is followed), seconds; NaN without pieces there.
    struct Settled {
        double median, below, above;
    };
    Settled SettledFrom(double from) const;
    // Seconds of pushes from an event until the pieces are heard within
    // 10 ms of the latency of the 2 s before it, and stay so up to the next
    // event (how soon a spike's backlog is shed); NaN when that never comes,
    // or nothing was heard before it.
    double BackAfter(const AudibleEvent& event) const;
    // The source's events near a late or lost packet, its other events, and
    // the events downstream (none until MarkDownstream).
    uint64_t NetworkEvents() const;
    uint64_t DownstreamEvents() const;
    uint64_t OtherEvents() const { return events.size() - NetworkEvents() - DownstreamEvents(); }
    // Audio dropped at the source's own events.
    double DroppedBySource() const { return dropped - droppedDownstream; }
    // The figures in a few lines, for the host's and the soak's output.
    std::string Text() const;
};

Playout AnalysePlayout(const std::vector<int16_t>& pushed, const std::vector<PushedPacket>& packets,
                       const std::vector<ArrivedPacket>& arrivals, const std::vector<int16_t>& heard,
                       double allowedLateness);

// Marks the events of `heard` that `delivered` (the same analysis of the
// source's output, on any time axis) does not have, where it found the
// pieces on either side: those are downstream of the source.
void MarkDownstream(Playout& heard, const Playout& delivered);
// The same from the source's output itself, its stream time 0 at Run,
// `runAt` seconds after the first push: analysed as a recording would be
// (with the same pushes), then compared.
void MarkDownstream(Playout& heard, const std::vector<int16_t>& pushed, const std::vector<PushedPacket>& packets,
                    const std::vector<ArrivedPacket>& arrivals, const std::vector<int16_t>& delivered,
                    double runAt, double allowedLateness);

}  // namespace heard
