#include "verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "counted.h"

std::string Ms(double seconds) {
    if (std::isnan(seconds)) return "-";
    char b[24];
    std::snprintf(b, sizeof b, "%.1f", seconds * 1e3);
    return b;
}

Healthy HealthyFor(PathKind kind) {
    // Set from five warm runs of the main job, and held by twelve later ones
    // (but the default delivery's other events, widened from 10):
    // default start 302-305 ms, p95 600-630, 0-13 other events; paced 107-120,
    // p95 123-165, 0-3, 0.37-0.44 s cut; waveOut 19-23, p95 84-95, 0-1;
    // DirectSound 85-88, p95 441-444, 1, 0.01 s; the adaptive mode 248-256,
    // p95 407-443, 0. The adaptive mode is held to what it is for: no event
    // a late or lost packet does not explain, nothing dropped but its
    // counted cuts.
    switch (kind) {
        // Its other events are 5 ms underrun slices where no packet was
        // late: it keeps nothing in reserve, so when the renderer takes audio
        // a few per cent faster than it is pushed for a second or two after
        // the start (half the runs), a slice comes every 150 ms or so.
        case PathKind::Default: return {280, 340, 680, 16, 0.08};
        case PathKind::Paced: return {95, 130, 190, 4, 0.6};
        case PathKind::Adaptive: return {230, 280, 480, 0, 0};
        case PathKind::Floor: return {15, 30, 110, 2, 0.01};
        case PathKind::DirectSoundFloor: return {75, 100, 480, 2, 0.02};
    }
    return {};
}

bool Judged(PathKind kind, bool builtIn) { return builtIn || kind == PathKind::Adaptive; }

Verdict Judge(const PathFigures& p, bool builtIn, bool audioRenderer) {
    if (!audioRenderer) return {Verdict::State::NotJudged, "not judged: nothing is heard with --renderer null"};
    if (!p.heard) return {Verdict::State::NotHealthy, "NOT HEALTHY: nothing of the pushed audio was heard"};
    if (!Judged(p.kind, builtIn))
        return {Verdict::State::NotJudged, "not judged: healthy ranges are those of the built-in plan"};
    const Healthy h = HealthyFor(p.kind);
    const bool adaptive = p.kind == PathKind::Adaptive;
    std::string why;
    auto outside = [&](const std::string& what) { why += (why.empty() ? "" : "; ") + what; };
    if (builtIn) {
        if (p.start * 1e3 < h.startMin || p.start * 1e3 > h.startMax)
            outside("start " + Ms(p.start) + " ms outside " + std::to_string(int(h.startMin)) + "-" +
                    std::to_string(int(h.startMax)));
        if (p.p95 * 1e3 > h.p95Max) outside("p95 " + Ms(p.p95) + " ms above " + std::to_string(int(h.p95Max)));
    }
    if (p.otherEvents > h.otherEventsMax)
        outside(heard::Counted(p.otherEvents, "event", "events") +
                " not near a late or lost packet, more than " + std::to_string(h.otherEventsMax));
    // The adaptive mode cuts only what is beyond the host's greatest target
    // (a backlog the bounds do not allow), and counts it.
    const double allowed = h.droppedMax + (adaptive ? std::max(0.0, p.filterCut) + 0.005 : 0);
    if (p.dropped > allowed + 1e-9)
        outside(Ms(p.dropped) + " ms dropped, more than " + Ms(allowed) +
                (adaptive ? " (its counted cuts beyond the greatest target)" : ""));
    if (why.empty()) return {Verdict::State::Healthy, "healthy"};
    return {Verdict::State::NotHealthy, "NOT HEALTHY: " + why};
}

std::string Overall(const std::vector<std::string>& paths, const std::vector<Verdict>& verdicts) {
    auto count = [](size_t n) { return heard::Counted(n, "path", "paths"); };
    std::string unhealthy;
    size_t bad = 0, judged = 0;
    for (size_t i = 0; i < verdicts.size(); ++i) {
        if (verdicts[i].state == Verdict::State::NotJudged) continue;
        ++judged;
        if (verdicts[i].state == Verdict::State::NotHealthy) unhealthy += (bad++ ? ", " : "") + paths[i];
    }
    if (bad > 0) return "NOT HEALTHY: " + std::to_string(bad) + " of " + count(verdicts.size()) + " (" + unhealthy + ")";
    if (judged == 0) return "not judged (" + count(verdicts.size()) + ")";
    if (judged < verdicts.size())
        return "healthy as far as judged (" + std::to_string(judged) + " of " + count(verdicts.size()) +
            "; the rest not judged)";
    return "healthy (all " + count(judged) + ")";
}
