#include "stream_config.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include <cstring>

#include "media_type.h"
#include "source_filter_core.h"
#include "source_stream_core.h"

namespace {

// The stream's one format as ranges of a single value each.
AUDIO_STREAM_CONFIG_CAPS CapsOf(const WAVEFORMATEX& format) {
    AUDIO_STREAM_CONFIG_CAPS caps{};
    caps.guid = MEDIATYPE_Audio;
    caps.MinimumChannels = caps.MaximumChannels = format.nChannels;
    caps.ChannelsGranularity = 1;
    caps.MinimumBitsPerSample = caps.MaximumBitsPerSample = format.wBitsPerSample;
    caps.BitsPerSampleGranularity = 1;
    caps.MinimumSampleFrequency = caps.MaximumSampleFrequency = format.nSamplesPerSec;
    caps.SampleFrequencyGranularity = 1;
    return caps;
}

}  // namespace

HRESULT STDMETHODCALLTYPE PinStreamConfig::QueryInterface(REFIID iid, void** out) {
    return static_cast<IPin*>(&stream_)->QueryInterface(iid, out);
}

ULONG STDMETHODCALLTYPE PinStreamConfig::AddRef() { return static_cast<IPin*>(&stream_)->AddRef(); }

ULONG STDMETHODCALLTYPE PinStreamConfig::Release() { return static_cast<IPin*>(&stream_)->Release(); }

HRESULT STDMETHODCALLTYPE PinStreamConfig::SetFormat(AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    kit::ScopedLock<kit::CriticalSection> hold(*stream_.PinLock());
    if (!stream_.Filter()->IsStopped()) return VFW_E_NOT_STOPPED;
    const kit::MediaType candidate(*mt);
    if (!candidate.IsValid()) return E_OUTOFMEMORY;
    // The type the pin offers is the only one it can deliver, so choosing it
    // changes nothing, connected or not.
    return SUCCEEDED(stream_.VerifyType(&candidate)) ? S_OK : VFW_E_INVALIDMEDIATYPE;
}

HRESULT STDMETHODCALLTYPE PinStreamConfig::GetFormat(AM_MEDIA_TYPE** mt) {
    if (!mt) return E_POINTER;
    *mt = nullptr;
    kit::ScopedLock<kit::CriticalSection> hold(*stream_.PinLock());
    kit::MediaType offered;
    if (stream_.IsConnected()) {
        if (FAILED(offered.Set(stream_.ConnectionType()))) return E_OUTOFMEMORY;
    } else {
        const HRESULT hr = stream_.TypeAtPosition(0, &offered);
        if (FAILED(hr)) return hr;
    }
    *mt = kit::CreateMediaType(&offered);
    return *mt ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE PinStreamConfig::GetNumberOfCapabilities(int* count, int* size) {
    if (!count || !size) return E_POINTER;
    *count = 1;
    *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PinStreamConfig::GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) {
    if (!mt || !caps) return E_POINTER;
    *mt = nullptr;
    if (index < 0) return E_INVALIDARG;
    if (index > 0) return S_FALSE;
    kit::MediaType offered;
    const HRESULT hr = stream_.TypeAtPosition(0, &offered);
    if (FAILED(hr)) return hr;
    if (offered.FormatLength() < sizeof(WAVEFORMATEX) || !offered.Format()) return E_UNEXPECTED;
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(offered.Format());
    *mt = kit::CreateMediaType(&offered);
    if (!*mt) return E_OUTOFMEMORY;
    const AUDIO_STREAM_CONFIG_CAPS described = CapsOf(*format);
    std::memcpy(caps, &described, sizeof(described));
    return S_OK;
}
