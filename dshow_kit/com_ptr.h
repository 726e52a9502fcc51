#pragma once
// Owns one COM reference: Release on destruction. Thread of the owner.
#include <objbase.h>
#include <unknwn.h>
#include <utility>

namespace kit {

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference to p.
    explicit ComPtr(T* p)
        : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& other)
        : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept
        : p_(std::exchange(other.p_, nullptr)) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }

    // Adopts a reference the caller already owns.
    static ComPtr Adopt(T* p) {
        ComPtr r;
        r.p_ = p;
        return r;
    }

    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* Detach() { return std::exchange(p_, nullptr); }

    // Out-parameter for functions that return a new reference.
    T** Put() {
        Reset();
        return &p_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    // Gives the caller its own reference through an out-parameter (null when
    // empty): the one way an interface leaves through one. E_POINTER for a
    // null out.
    template <typename U>
    HRESULT CopyTo(U** out) const {
        if (!out) return E_POINTER;
        *out = p_;
        if (p_) p_->AddRef();
        return S_OK;
    }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// An in-process object of a class through interface `iid`; the object is
// empty on failure.
template <typename T>
HRESULT CreateInstance(REFCLSID clsid, REFIID iid, ComPtr<T>& object) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.PutVoid());
}

}  // namespace kit
