#pragma once
// PinStreamConfig: the output pin's IAMStreamConfig, through which capture
// applications show and choose the format of a capture pin. The stream has
// one format, so this reports that one type and its capabilities, and
// accepts only it.
//
// Threads: any host or graph thread; the answers take the pin lock (the
// filter's `filterLock`), under which connections and states change.
// IUnknown goes to the pin.
#include <windows.h>
#include <strmif.h>

class SourceStreamCore;

class PinStreamConfig : public IAMStreamConfig {
public:
    explicit PinStreamConfig(SourceStreamCore& stream)
        : stream_(stream) {}
    PinStreamConfig(const PinStreamConfig&) = delete;
    PinStreamConfig& operator=(const PinStreamConfig&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // S_OK for the stream's own type (connected or not: nothing changes);
    // E_POINTER, VFW_E_NOT_STOPPED unless the filter is stopped,
    // VFW_E_INVALIDMEDIATYPE for any other type.
    HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* mt) override;
    // The connection's type while connected, else the one the pin offers, in
    // task memory (the caller frees the format block and the record).
    HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** mt) override;
    // One capability, described by an AUDIO_STREAM_CONFIG_CAPS.
    HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) override;
    // Index 0: the type and its AUDIO_STREAM_CONFIG_CAPS; S_FALSE past it,
    // E_INVALIDARG below it.
    HRESULT STDMETHODCALLTYPE GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override;

private:
    SourceStreamCore& stream_;
};
