#pragma once
// A re-entrant Win32 critical section and its scoped holder.
// Any thread; the holder must be released on the thread that took it.
#include <windows.h>

namespace kit {

class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&section_); }
    ~CriticalSection() { DeleteCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Lock() { EnterCriticalSection(&section_); }
    void Unlock() { LeaveCriticalSection(&section_); }
    // For debug-build checks of the thread notes ("filterLock held"): the
    // section records its owner's thread id while it is held.
    bool IsHeldByCurrentThread() const {
        return section_.OwningThread ==
            reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
    }
    CRITICAL_SECTION* native() { return &section_; }

private:
    CRITICAL_SECTION section_;
};

// Holds a critical section for the lifetime of the scope.
template <typename Lockable>
class ScopedLock {
public:
    explicit ScopedLock(Lockable& lock)
        : lock_(lock) {
        lock_.Lock();
    }
    ~ScopedLock() { lock_.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Lockable& lock_;
};

}  // namespace kit
