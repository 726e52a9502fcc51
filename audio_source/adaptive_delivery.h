#pragma once
// AdaptiveDelivery: the PCM stream's opt-in live mode whose latency follows
// the arrivals. It keeps the host's choice (on or off, the least and the
// greatest target) and the figures the host reads back through
// IPcmAdaptiveDelivery.
//
// Threads: Configure runs on a host's thread with `filterLock` held while the
// filter is stopped; Status on any thread (every figure it reads is atomic).
#include <windows.h>

#include <atomic>

#include "tolvane.h"

class AdaptiveDelivery {
public:
    AdaptiveDelivery() = default;
    AdaptiveDelivery(const AdaptiveDelivery&) = delete;
    AdaptiveDelivery& operator=(const AdaptiveDelivery&) = delete;

    // S_OK, or E_INVALIDARG for bounds outside tolvane.h's range (0: the
    // default); bounds are not looked at when turning the mode off.
    HRESULT Configure(bool enable, LONG minMilliseconds, LONG maxMilliseconds);
    void Status(PcmAdaptiveStatus* status) const;

    bool Enabled() const { return enabled_; }

private:
    std::atomic<bool> enabled_{false};
    std::atomic<LONG> min_{PCM_ADAPTIVE_DEFAULT_MIN_MS};
    std::atomic<LONG> max_{PCM_ADAPTIVE_DEFAULT_MAX_MS};
};
