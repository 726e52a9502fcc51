#pragma once
// The class object that DllGetClassObject hands out: creates instances of one
// factory template's class. COM may call it from any thread; the only shared
// state it touches (the module's counts) is changed with interlocked calls.
#include <windows.h>
#include <unknwn.h>

#include "com_object.h"
#include "factory_template.h"

namespace kit {

class ClassFactory : public IClassFactory, public LiveObject {
public:
    explicit ClassFactory(const FactoryTemplate& factoryTemplate)
        : template_(factoryTemplate) {}
    virtual ~ClassFactory() = default;
    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    const FactoryTemplate& template_;
    volatile LONG refCount_ = 0;
};

}  // namespace kit
