// The stream registry operations of SourceFilterCore.
#include "filter_registry.h"

#include <new>

#include "source_filter_core.h"
#include "source_stream_core.h"

HRESULT SourceFilterCore::AddStream(SourceStreamCore* stream) {
    RegistryWriteLock hold(filterLock, streamsLock);
    // Exactly one more entry each time: registration happens only when a
    // stream is constructed, so there is no point in spare capacity.
    auto** grown = new (std::nothrow) SourceStreamCore*[streamCount + 1];
    if (!grown) return E_OUTOFMEMORY;
    for (int i = 0; i < streamCount; ++i) grown[i] = streams[i];
    delete[] streams;
    grown[streamCount] = stream;
    streams = grown;
    ++streamCount;
    // The set of pins changed: enumerators made before this go out of sync.
    IncrementPinVersion();
    return S_OK;
}

HRESULT SourceFilterCore::RemoveStream(SourceStreamCore* stream) {
    RegistryWriteLock hold(filterLock, streamsLock);
    int found = -1;
    for (int i = 0; i < streamCount; ++i) {
        if (streams[i] == stream) {
            found = i;
            break;
        }
    }
    if (found < 0) return S_FALSE;
    if (streamCount == 1) {
        delete[] streams;
        streams = nullptr;
    } else {
        for (int i = found + 1; i < streamCount; ++i) streams[i - 1] = streams[i];
    }
    --streamCount;
    IncrementPinVersion();
    return S_OK;
}

int SourceFilterCore::FindStreamNumber(IPin* pin) {
    kit::ScopedLock<kit::CriticalSection> hold(streamsLock);
    for (int i = 0; i < streamCount; ++i) {
        if (static_cast<IPin*>(streams[i]) == pin) return i;
    }
    return -1;
}

int SourceFilterCore::GetStreamCount() {
    kit::ScopedLock<kit::CriticalSection> hold(streamsLock);
    return streamCount;
}

kit::DynamicOutputPin* SourceFilterCore::GetStream(int position) {
    kit::ScopedLock<kit::CriticalSection> hold(streamsLock);
    if (position < 0 || position >= streamCount) return nullptr;
    return streams[position];
}
