/*
 * Closes the handle it holds on destruction or replacement, and passes ownership on by move or
 * Release, which leave the source null.
 */
#pragma once
// Owns a Win32 handle that CloseHandle releases. Thread of the owner.
#include <windows.h>
#include <utility>

namespace kit {

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h)
        : h_(h) {}
    UniqueHandle(UniqueHandle&& other) noexcept
        : h_(std::exchange(other.h_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        // The source is emptied first, so a move onto itself closes nothing and puts the handle
        // back.
        Reset(std::exchange(other.h_, nullptr));
        return *this;
    }
    ~UniqueHandle() { Reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    void Reset(HANDLE h = nullptr) {
        // Both values count as no handle, because Win32 functions report failure with either one.
        if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = h;
    }
    HANDLE Get() const { return h_; }
    HANDLE Release() { return std::exchange(h_, nullptr); }
    explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_ = nullptr;
};

}  // namespace kit
