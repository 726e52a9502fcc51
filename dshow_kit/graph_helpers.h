#pragma once
// Host-side helpers for graphs of the runtime's own filters, shared by the
// host program, the tests and the benchmarks: the class ids of the Sample
// Grabber and the Null Renderer (qedit.h declares their interfaces but not
// these), creating a filter by class id, a filter's first pin of a
// direction, and the base of a Sample Grabber callback. Thread of the
// caller; header only.
#include <windows.h>
#include <strmif.h>
#include <qedit.h>

#include "com_ptr.h"

namespace kit {

inline constexpr CLSID kSampleGrabber = {
    0xC1F400A0, 0x3F08, 0x11d3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
inline constexpr CLSID kNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11d3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// The filter, or null when the runtime cannot create it.
inline ComPtr<IBaseFilter> CreateRuntimeFilter(REFCLSID clsid) {
    ComPtr<IBaseFilter> filter;
    CreateInstance(clsid, IID_IBaseFilter, filter);
    return filter;
}

// The first pin of the filter with that direction, or null.
inline ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    ComPtr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(pins.Put()))) return {};
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) return pin;
    }
    return {};
}

// The Sample Grabber's callback (SampleCB mode) as its users keep it: on the
// stack or in a fixture that outlives the graph, so reference counts are
// moot. Subclasses implement SampleCB, which runs on the streaming thread.
class GrabberCallback : public ISampleGrabberCB {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISampleGrabberCB)) {
            *out = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }
};

}  // namespace kit
