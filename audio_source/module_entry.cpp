// Tolvane.ax's registration data and its own three entry points; the kit
// supplies DllGetClassObject and DllCanUnloadNow.
#include "module_entry.h"

#include <olectl.h>
#include <uuids.h>

#include "dll_entry.h"
#include "pcm_source_filter.h"
#include "registration.h"

const WCHAR PcmSourceFilterName[] = L"PCM Audio Stream Source";

const REGPINTYPES PcmOutputPinTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL},
};

// The mapper takes the pin name as a writable pointer but only reads it.
const REGFILTERPINS PcmOutputPinSetup[] = {
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"Input", 1, PcmOutputPinTypes},
};

const kit::FilterSetup PcmSourceFilterSetup = {
    &CLSID_PcmSourceFilter, PcmSourceFilterName, MERIT_UNLIKELY, 1, PcmOutputPinSetup,
};

const kit::FactoryTemplate FactoryTemplates[] = {
    {PcmSourceFilterName, &CLSID_PcmSourceFilter, &PcmSourceFilter::CreateInstance, nullptr,
     &PcmSourceFilterSetup},
};
const int FactoryTemplateCount = 1;

STDAPI DllRegisterServer() { return kit::RegisterServers(TRUE); }

STDAPI DllUnregisterServer() { return kit::RegisterServers(FALSE); }

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return kit::DllEntry(instance, reason, reserved);
}
