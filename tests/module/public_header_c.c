/* A C host's view of tolvane.h: the identifiers link without <initguid.h>
   or a library, and the push interface is callable through its C table. */
#include "tolvane.h"

const GUID* HostC_FilterClass(void) { return &CLSID_PcmSourceFilter; }
const GUID* HostC_PushInterface(void) { return &IID_IPcmStreamPush; }

HRESULT HostC_Push(IPcmStreamPush* push, const SHORT* samples, ULONG* bytes) {
    return IPcmStreamPush_PushPcm(push, 0, samples, bytes);
}
