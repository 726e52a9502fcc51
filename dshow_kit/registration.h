#pragma once
// The module's registration helper behind DllRegisterServer and
// DllUnregisterServer: COM class entries under HKEY_CLASSES_ROOT and the
// filter-mapper entries for every template in FactoryTemplates. Runs
// synchronously on the caller's thread, which it joins to COM around the
// mapper calls.
#include <windows.h>

namespace kit {

// TRUE writes the COM entries and registers the filters with the mapper;
// FALSE removes the mapper entries and then, only if that succeeded, the COM
// class keys with everything beneath them.
HRESULT RegisterServers(BOOL doRegister);

}  // namespace kit
