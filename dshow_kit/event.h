#pragma once
// kit::Event: owns one unnamed Win32 event. Any thread may Set, Reset or wait.
#include <windows.h>

#include "handle.h"

namespace kit {

class Event {
public:
    explicit Event(bool manualReset = false, bool initiallySet = false)
        : handle_(CreateEventW(nullptr, manualReset ? TRUE : FALSE, initiallySet ? TRUE : FALSE, nullptr)) {}

    // Null when the event could not be created.
    HANDLE Handle() const { return handle_.Get(); }
    explicit operator bool() const { return static_cast<bool>(handle_); }

    void Set() {
        if (handle_) SetEvent(handle_.Get());
    }
    void Reset() {
        if (handle_) ResetEvent(handle_.Get());
    }
    // True when signalled within the time-out.
    bool Wait(DWORD milliseconds = INFINITE) const {
        return handle_ && WaitForSingleObject(handle_.Get(), milliseconds) == WAIT_OBJECT_0;
    }
    bool IsSet() const { return Wait(0); }

private:
    UniqueHandle handle_;
};

}  // namespace kit
