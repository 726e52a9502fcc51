#pragma once
// Process-wide state of the in-process COM server. Any thread.
// Written by the DLL entry routine (module handle), object constructors and
// destructors (live objects, interlocked), worker threads at their start and
// their very end (interlocked) and IClassFactory::LockServer.
#include <windows.h>

namespace kit {

struct ModuleState {
    static inline HINSTANCE instance = nullptr;  // stored at process attach
    static inline volatile LONG liveObjects = 0;  // every kit object, interlocked
    static inline volatile LONG serverLocks = 0;  // LockServer(TRUE) minus LockServer(FALSE)
    // Worker threads that may still run the module's code; a thread that
    // leaves on its own may outlive every object.
    static inline volatile LONG workerThreads = 0;
};

}  // namespace kit
