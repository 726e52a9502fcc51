#pragma once
// The Sample Grabber's callback: records every media sample the filter's pin
// delivers (wall time, length, time stamps, marks, bytes). SampleCB runs on
// the filter's streaming thread; read the records only after the graph stopped.
#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <cstdint>
#include <vector>

#include "graph_helpers.h"

struct DeliveredChunk {
    double wallSeconds;  // when the callback saw it
    uint32_t firstSample;  // position in the recorded stream
    uint32_t sampleCount;
    REFERENCE_TIME start, stop;
    bool discontinuity, syncPoint;
    bool silent;  // every sample is 0
};

class DeliveryRecorder : public kit::GrabberCallback {
public:
    explicit DeliveryRecorder(size_t expectedSamples);
    // Wall times are measured from origin; call before the graph runs.
    void Start(LARGE_INTEGER origin) { origin_ = origin; }

    // The recorder lives on the host's stack: COM reference counts are moot.
    STDMETHODIMP SampleCB(double sampleTime, IMediaSample* sample) override;

    const std::vector<DeliveredChunk>& Chunks() const { return chunks_; }
    const std::vector<int16_t>& Samples() const { return samples_; }

private:
    LARGE_INTEGER origin_, frequency_;
    std::vector<DeliveredChunk> chunks_;
    std::vector<int16_t> samples_;
};
