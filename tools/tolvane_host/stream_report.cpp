#include "stream_report.h"

#include <algorithm>
#include <cstdio>

namespace {

// Silence slices that the filter inserts: 400 samples while prebuffering,
// at most 40 on underrun (at most 160 where the paced mode finds no audio).
// Audio that happens to be silent is counted as audio.
ChunkKind Classify(const DeliveredChunk& c) {
    if (!c.silent) return ChunkKind::Audio;
    if (c.sampleCount == 400) return ChunkKind::Prebuffer;
    if (c.sampleCount <= 160) return ChunkKind::Underrun;
    return ChunkKind::Audio;
}

}  // namespace

StreamReport BuildReport(const std::vector<PushRecord>& pushes, const std::vector<int16_t>& accepted,
                         const DeliveryRecorder& recorder, uint64_t lostInNetworkSamples,
                         uint64_t droppedByFilter, bool resampled) {
    StreamReport r;
    r.resampled = resampled;
    r.droppedByFilter = droppedByFilter;
    r.lostInNetworkSamples = lostInNetworkSamples;
    // Where each push's accepted samples start in the accepted stream.
    std::vector<uint64_t> pushStart;
    pushStart.reserve(pushes.size());
    for (const PushRecord& p : pushes) {
        pushStart.push_back(r.acceptedSamples);
        r.offeredSamples += p.offeredSamples;
        r.acceptedSamples += p.takenSamples;
    }

    const auto& chunks = recorder.Chunks();
    const auto& delivered = recorder.Samples();
    r.deliveredSamples = delivered.size();
    r.firstChunkMarked = !chunks.empty() && chunks.front().discontinuity && chunks.front().syncPoint &&
        chunks.front().start == 0;

    std::vector<int16_t> audio;
    std::vector<std::pair<uint64_t, double>> audioChunks;  // first sample in `audio`, delivery time
    bool played = false;

    for (const DeliveredChunk& c : chunks) {
        const ChunkKind kind = Classify(c);
        r.kinds.push_back(kind);
        switch (kind) {
            case ChunkKind::Prebuffer:
                ++r.prebufferChunks;
                if (played) ++r.restarts;
                played = false;
                break;
            case ChunkKind::Underrun:
                ++r.underrunSlices;
                r.underrunSamples += c.sampleCount;
                break;
            case ChunkKind::Audio: {
                played = true;
                audioChunks.push_back({audio.size(), c.wallSeconds});
                audio.insert(audio.end(), delivered.begin() + c.firstSample,
                             delivered.begin() + c.firstSample + c.sampleCount);
                break;
            }
        }
    }
    r.audioSamples = audio.size();
    // Where each delivered sample is in the accepted audio: the same place
    // unless the filter dropped some, and then in order with stretches left
    // out, each found at or after the last one's place (the sweep never
    // repeats within a stretch, so the first match is the right one).
    std::vector<uint64_t> place(audio.size());
    bool inOrder = true;
    if (resampled) {
        // Not the pushed samples by design: each delivered sample stands
        // for the pushed audio in proportion.
        const double scale = audio.empty() ? 1 : double(accepted.size()) / double(audio.size());
        for (size_t i = 0; i < audio.size(); ++i)
            place[i] = std::min<uint64_t>(uint64_t(double(i) * scale), accepted.size());
    } else if (droppedByFilter == 0) {
        for (size_t i = 0; i < audio.size(); ++i) place[i] = i;
        inOrder = audio.size() <= accepted.size() && std::equal(audio.begin(), audio.end(), accepted.begin());
    } else {
        size_t at = 0;
        for (size_t i = 0; i < audio.size() && inOrder; ++i) {
            while (at < accepted.size() && accepted[at] != audio[i]) ++at;
            inOrder = at < accepted.size();
            place[i] = at++;
        }
        inOrder = inOrder && audio.size() + droppedByFilter <= accepted.size();
    }
    r.audioMatchesAccepted = resampled || inOrder;
    // Push to delivery for each chunk: from the push that carried its first
    // sample (not for resampled audio, whose samples are not the pushed ones).
    for (const auto& [first, wall] : audioChunks) {
        if (resampled) break;
        if (first >= place.size()) continue;
        auto it = std::upper_bound(pushStart.begin(), pushStart.end(), place[first]);
        if (it != pushStart.begin())
            r.latencies.push_back(wall - pushes[size_t(it - pushStart.begin()) - 1].wallSeconds);
    }

    // The ring's level: what was pushed less what delivery took from it.
    // Delivery takes up to the place of the last sample of each chunk, so
    // samples the filter cut before it leave the ring with it.
    std::vector<std::pair<double, int64_t>> events;  // time, change of the ring level
    for (size_t i = 0; i < pushes.size(); ++i)
        events.emplace_back(pushes[i].wallSeconds, pushes[i].takenSamples);
    uint64_t taken = 0;
    for (size_t k = 0; k < audioChunks.size(); ++k) {
        const uint64_t end = k + 1 < audioChunks.size() ? audioChunks[k + 1].first : audio.size();
        if (end == 0 || end > place.size()) continue;
        const uint64_t upTo = place[end - 1] + 1;
        if (upTo > taken) events.emplace_back(audioChunks[k].second, -int64_t(upTo - taken));
        taken = std::max(taken, upTo);
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    int64_t level = 0;
    r.ringLevel.push_back({0.0, 0});
    for (const auto& e : events) {
        level = std::max<int64_t>(0, level + e.second);
        r.ringLevel.push_back({e.first, level});
    }
    std::sort(r.latencies.begin(), r.latencies.end());
    return r;
}

double StreamReport::LatencyPercentile(double p) const {
    if (latencies.empty()) return 0;
    size_t i = size_t(p * double(latencies.size() - 1) + 0.5);
    return latencies[std::min(i, latencies.size() - 1)];
}

std::string StreamReport::Text(double rate) const {
    char latency[160] = "not measured: resampled audio has no sample of the push to follow";
    if (!resampled)
        std::snprintf(latency, sizeof latency, "median %.1f ms, p95 %.1f ms, max %.1f ms over %zu audio samples",
                      LatencyPercentile(0.5) * 1e3, LatencyPercentile(0.95) * 1e3, LatencyPercentile(1.0) * 1e3,
                      latencies.size());
    char buf[1600];
    std::snprintf(
        buf, sizeof buf,
        "pushed           %8.2f s offered, %8.2f s accepted by the filter, %.2f s lost in the network\n"
        "delivered        %8.2f s in total, of it %.2f s audio\n"
        "audio integrity  %s\n"
        "first sample     %s\n"
        "prebuffer        %8llu silence samples of 50 ms (%.2f s)\n"
        "underrun         %8llu silence slices (%.2f s; 5 ms each by default, up to 20 ms paced)\n"
        "restarts         %8llu (back to prebuffering after a long underrun)\n"
        "latency          push to delivery: %s\n",
        offeredSamples / rate, acceptedSamples / rate, lostInNetworkSamples / rate, deliveredSamples / rate,
        audioSamples / rate,
        resampled                   ? "resampled by the filter by design: not compared sample by sample"
            : !audioMatchesAccepted ? "MISMATCH between accepted and delivered audio"
            : droppedByFilter
            ? "delivered audio is the accepted audio, in order, less what the filter dropped"
            : "delivered audio equals the accepted audio, in order",
        firstChunkMarked ? "time 0, discontinuity and sync point set" : "NOT marked as expected",
        (unsigned long long)prebufferChunks, prebufferChunks * 0.05, (unsigned long long)underrunSlices,
        underrunSamples / rate, (unsigned long long)restarts, latency);
    return buf;
}
