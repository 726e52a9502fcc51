#pragma once
// The DLL entry routine of a module built on the kit; the module's DllMain
// forwards its arguments here. Runs on the loader's thread under its lock, so
// it does nothing but store the module handle and call the init routines.
#include <windows.h>

namespace kit {

BOOL DllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved);

}  // namespace kit
