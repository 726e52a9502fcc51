/* A C host's view of tolvane.h: the identifiers link without <initguid.h>
   or a library, and the push interface is callable through its C table. */
#include "tolvane.h"

const GUID* HostC_FilterClass(void) { return &CLSID_PcmSourceFilter; }
const GUID* HostC_PushInterface(void) { return &IID_IPcmStreamPush; }

HRESULT HostC_Push(IPcmStreamPush* push, const SHORT* samples, ULONG* bytes) {
    return IPcmStreamPush_PushPcm(push, 0, samples, bytes);
}

/* The live-source figures, as a C host reads them. */
void HostC_LiveSourceFigures(long* limits, REFERENCE_TIME* times) {
    limits[0] = TOLVANE_DEFAULT_BUFFER_BYTES;
    limits[1] = TOLVANE_MIN_BUFFER_BYTES;
    limits[2] = TOLVANE_MAX_BUFFER_BYTES;
    limits[3] = TOLVANE_MAX_BUFFERS;
    limits[4] = TOLVANE_MAX_ALIGN;
    limits[5] = TOLVANE_MAX_PREFIX;
    limits[6] = TOLVANE_SHARED_BUFFERS;
    limits[7] = PCM_PACING_OWN_CLOCK;
    times[0] = TOLVANE_DEFAULT_LATENCY;
    times[1] = TOLVANE_DEFAULT_MAX_OFFSET;
    times[2] = TOLVANE_MAX_STREAM_OFFSET;
}

const GUID* HostC_PacedInterface(void) { return &IID_IPcmPacedDelivery; }

/* Turns pacing on with the default target and reads the status back. */
HRESULT HostC_PaceByDefault(IPcmPacedDelivery* pacing, PcmPacingStatus* status) {
    HRESULT hr = IPcmPacedDelivery_SetPacing(pacing, TRUE, 0);
    if (FAILED(hr)) return hr;
    return IPcmPacedDelivery_GetPacing(pacing, status);
}

unsigned HostC_StatusSize(void) { return (unsigned)sizeof(PcmPacingStatus); }

const GUID* HostC_AdaptiveInterface(void) { return &IID_IPcmAdaptiveDelivery; }

/* Turns the adaptive mode on with its default bounds and reads the status back. */
HRESULT HostC_AdaptByDefault(IPcmAdaptiveDelivery* adaptive, PcmAdaptiveStatus* status) {
    HRESULT hr = IPcmAdaptiveDelivery_SetAdaptive(adaptive, TRUE, 0, 0);
    if (FAILED(hr)) return hr;
    return IPcmAdaptiveDelivery_GetAdaptive(adaptive, status);
}

unsigned HostC_AdaptiveStatusSize(void) { return (unsigned)sizeof(PcmAdaptiveStatus); }
