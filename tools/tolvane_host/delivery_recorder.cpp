/*
 * Appends each delivered media sample's audio to one continuous buffer and notes its time,
 * position and marks in a chunk list.
 */
#include "delivery_recorder.h"

#include <algorithm>

DeliveryRecorder::DeliveryRecorder(size_t expectedSamples) {
    origin_.QuadPart = 0;
    QueryPerformanceFrequency(&frequency_);
    // Reserve up front so that the streaming thread does not reallocate.
    samples_.reserve(expectedSamples);
    // Room for one chunk per 40 samples plus 1024: 400,000 samples reserve 11,024.
    chunks_.reserve(expectedSamples / 40 + 1024);
}

STDMETHODIMP DeliveryRecorder::SampleCB(double, IMediaSample* sample) {
    LARGE_INTEGER now;
    // Read first, so the copying below does not delay the recorded time.
    QueryPerformanceCounter(&now);
    BYTE* data = nullptr;
    if (!sample || FAILED(sample->GetPointer(&data))) return S_OK;
    const long bytes = sample->GetActualDataLength();
    const int16_t* pcm = reinterpret_cast<const int16_t*>(data);
    const uint32_t count = uint32_t(bytes / 2);

    DeliveredChunk chunk{};
    chunk.wallSeconds = double(now.QuadPart - origin_.QuadPart) / double(frequency_.QuadPart);
    // Taken before the insert below, so it indexes this chunk's own first sample.
    chunk.firstSample = uint32_t(samples_.size());
    chunk.sampleCount = count;
    // A start and stop of -1 mark a sample without time stamps.
    if (FAILED(sample->GetTime(&chunk.start, &chunk.stop))) chunk.start = chunk.stop = -1;
    chunk.discontinuity = sample->IsDiscontinuity() == S_OK;
    chunk.syncPoint = sample->IsSyncPoint() == S_OK;
    // An empty sample also counts as silent.
    chunk.silent = std::all_of(pcm, pcm + count, [](int16_t v) { return v == 0; });
    chunks_.push_back(chunk);
    samples_.insert(samples_.end(), pcm, pcm + count);
    return S_OK;
}
