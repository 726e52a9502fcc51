#pragma once
// SharedAllocatorBuffers: the buffer count for a downstream filter that hands
// the pin's allocator on to pins of its own (the Smart Tee, which a capture
// graph puts behind a capture pin for preview). Such a filter holds the
// sample it was given while it asks the same allocator for a buffer for one
// of its outputs; with the one buffer the pin asks for, that buffer never
// comes back and the graph hangs before it runs. Only then does the pin's
// allocator get a second buffer; in every other graph the count stays what
// the connection agreed.
//
// Threads: the graph's control thread, on activation, with `filterLock`
// held, while the allocator is not committed (its properties can change
// only then).
#include <windows.h>
#include <strmif.h>

#include "tolvane.h"

class SharedAllocatorBuffers {
public:
    // Whether a pin behind the filter of `downstream` (the pin's connected
    // input pin) uses `allocator`, and then SetProperties with at least
    // kBuffers buffers of the agreed size. S_OK when nothing was needed or
    // the allocator took it; the allocator's failure otherwise.
    static HRESULT Apply(IPin* downstream, IMemAllocator* allocator);

    // One for the sample downstream holds, one for the copy it asks for.
    static constexpr long kBuffers = TOLVANE_SHARED_BUFFERS;

private:
    static bool PassedOn(IPin* downstream, IMemAllocator* allocator);
};
