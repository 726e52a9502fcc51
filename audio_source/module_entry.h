#pragma once
// Registration data of Tolvane.ax: the one class it serves and how the filter
// mapper lists it. Read-only data, read by the kit's class factory,
// registration helper and DLL entry routine on whatever thread calls them.
#include <windows.h>
#include <strmif.h>

#include "factory_template.h"

// "PCM Audio Stream Source": the registered filter name and the name of the
// running filter's output pin.
extern const WCHAR PcmSourceFilterName[];

extern const REGPINTYPES PcmOutputPinTypes[];
extern const REGFILTERPINS PcmOutputPinSetup[];
extern const kit::FilterSetup PcmSourceFilterSetup;
