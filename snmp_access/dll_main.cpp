// Entry point of Pelorix.dll. The library has no state to set up or tear
// down, so every load, unload and thread notification simply succeeds.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
