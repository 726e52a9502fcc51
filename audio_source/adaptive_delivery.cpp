#include "adaptive_delivery.h"

HRESULT AdaptiveDelivery::Configure(bool enable, LONG minMilliseconds, LONG maxMilliseconds) {
    if (enable) {
        if (minMilliseconds == 0) minMilliseconds = PCM_ADAPTIVE_DEFAULT_MIN_MS;
        if (maxMilliseconds == 0) maxMilliseconds = PCM_ADAPTIVE_DEFAULT_MAX_MS;
        if (minMilliseconds < PCM_ADAPTIVE_LOWEST_MS || maxMilliseconds > PCM_ADAPTIVE_HIGHEST_MS ||
            minMilliseconds > maxMilliseconds)
            return E_INVALIDARG;
        min_ = minMilliseconds;
        max_ = maxMilliseconds;
    }
    enabled_ = enable;
    return S_OK;
}

void AdaptiveDelivery::Status(PcmAdaptiveStatus* status) const {
    *status = PcmAdaptiveStatus{};
    if (!enabled_) return;
    status->mode = PCM_ADAPTIVE_ON_CLOCK;
    status->minMilliseconds = min_;
    status->maxMilliseconds = max_;
    status->targetMilliseconds = min_;
}
