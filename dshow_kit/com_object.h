#pragma once
// The COM object base of the kit: a non-delegating IUnknown with its own
// reference count, aggregation through an owner, and the module's live-object
// count. Reference counting is interlocked, so any thread may AddRef/Release.
#include <windows.h>
#include <unknwn.h>

#include "module_state.h"

namespace kit {

// The inner IUnknown of an object that may be aggregated. Its table has the
// same shape as IUnknown's, so a pointer to it is handed out as the object's
// IUnknown identity.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

// Counts itself in ModuleState::liveObjects for as long as it exists, so that
// DllCanUnloadNow keeps the module loaded while any kit object lives.
class LiveObject {
public:
    LiveObject() { InterlockedIncrement(&ModuleState::liveObjects); }
    LiveObject(const LiveObject&)
        : LiveObject() {}
    ~LiveObject() { InterlockedDecrement(&ModuleState::liveObjects); }
    LiveObject& operator=(const LiveObject&) = default;
};

// Base of every reference-counted kit object. The count starts at 0; the
// creator takes the first reference. Release to 0 deletes through the virtual
// destructor, which follows the three IUnknown entries in the primary table.
class UnknownBase : public INonDelegatingUnknown, public LiveObject {
public:
    // owner is the outer object when aggregated, else null.
    explicit UnknownBase(IUnknown* owner)
        : owner_(owner ? owner : reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this))) {}
    virtual ~UnknownBase() = default;
    UnknownBase(const UnknownBase&) = delete;
    UnknownBase& operator=(const UnknownBase&) = delete;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown)) {
            return GetInterface(reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this)), out);
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&refCount_));
    }
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override {
        LONG count = InterlockedDecrement(&refCount_);
        if (count == 0) {
            // Guard against re-entrant releases while the hook and the destructors run.
            refCount_ = 1;
            if (OnFinalRelease()) delete this;
            return 0;
        }
        return static_cast<ULONG>(count < 0 ? 0 : count);
    }

    // Runs once, on the last release, while the object is still whole: the
    // place to end threads that run on it before it is destroyed. False when
    // a thread that still runs on the object has taken over its deletion
    // (the last release came on that thread, or it did not end in time): the
    // release answers 0 and that thread deletes the object when it leaves.
    virtual bool OnFinalRelease() { return true; }

    // The object that the IUnknown methods of secondary interfaces forward to.
    IUnknown* GetOwner() const { return owner_; }
    LONG RefCount() const { return refCount_; }

    // Stores p through out and AddRefs it (through the owner for secondary interfaces).
    static HRESULT GetInterface(IUnknown* p, void** out) {
        if (!out) return E_POINTER;
        *out = p;
        p->AddRef();
        return S_OK;
    }

private:
    IUnknown* const owner_;
    volatile LONG refCount_ = 0;
};

}  // namespace kit

// Forwards a secondary interface's IUnknown methods to the object's owner.
#define KIT_DECLARE_FORWARDING_IUNKNOWN                                         \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { \
        return GetOwner()->QueryInterface(iid, out);                            \
    }                                                                           \
    ULONG STDMETHODCALLTYPE AddRef() override { return GetOwner()->AddRef(); }  \
    ULONG STDMETHODCALLTYPE Release() override { return GetOwner()->Release(); }
