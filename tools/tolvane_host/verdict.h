#pragma once
// Judges each path of the closing table against what a healthy run of it
// shows, and the run as a whole, so that a reader need not compare figures
// with the README. Pure: runs on the main thread after every path played.
#include <cstdint>
#include <string>
#include <vector>

enum class PathKind { Default, Paced, Adaptive, Floor, DirectSoundFloor };

// What a healthy run of a path shows on the built-in plan, measured over
// runs on this kind of machine (see the README).
struct Healthy {
    double startMin, startMax, p95Max;  // ms
    uint64_t otherEventsMax;
    double droppedMax;  // s
};
Healthy HealthyFor(PathKind kind);

// The figures of one path that its verdict reads: push to ear in seconds,
// events not near a late or lost packet, audio dropped in seconds.
struct PathFigures {
    PathKind kind = PathKind::Default;
    bool heard = false;  // any of the pushed audio found in the recording
    double start = 0, p95 = 0;
    uint64_t otherEvents = 0;
    double dropped = 0;
    double filterCut = -1;  // seconds the filter says it cut; < 0: it does not say
};

struct Verdict {
    enum class State { Healthy, NotHealthy, NotJudged } state;
    std::string text;  // "healthy", "NOT HEALTHY: why", "not judged: why"
};

// Whether a path is judged against what is healthy. `builtIn`: the run
// used the built-in plan, whose healthy ranges these are; on other plans
// only the adaptive mode is, by what holds for any plan (no event that a
// late or lost packet does not explain, nothing dropped but what it cut,
// and counted, beyond its greatest target).
bool Judged(PathKind kind, bool builtIn);

// `builtIn` as for Judged; `audioRenderer`: false when nothing was played
// (--renderer null).
Verdict Judge(const PathFigures& path, bool builtIn, bool audioRenderer);

// Seconds as milliseconds to 0.1 ms; "-" for NaN, a figure not measured.
std::string Ms(double seconds);

// One line over every path's verdict.
std::string Overall(const std::vector<std::string>& paths, const std::vector<Verdict>& verdicts);
