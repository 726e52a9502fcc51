/*
 * Manages the two things an AM_MEDIA_TYPE can own: a format block in task memory and a reference
 * in pUnk. The free functions copy and release raw structures, and MediaType builds on them so
 * that its destructor frees whatever it holds. Set clears the old contents before copying, because
 * CopyMediaType overwrites its target without freeing anything. CreateAudioMediaType fills such an
 * object from a wave format.
 */
#include "media_type.h"

#include <uuids.h>

#include <cstring>

namespace kit {

namespace {

// Overwrites the pointers without freeing them, so the structure must own nothing when this is
// called.
void MakeEmpty(AM_MEDIA_TYPE& mt) {
    std::memset(&mt, 0, sizeof(mt));
    mt.lSampleSize = 1;
    mt.bFixedSizeSamples = TRUE;
}

}  // namespace

void FreeMediaTypeContents(AM_MEDIA_TYPE& mt) {
    if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    // Pointers and length are cleared so that a second call on the same structure finds nothing to
    // free.
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk) mt.pUnk->Release();
    mt.pUnk = nullptr;
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return;
    FreeMediaTypeContents(*mt);
    CoTaskMemFree(mt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
    if (!dst || !src) return E_POINTER;
    *dst = *src;
    if (src->cbFormat && src->pbFormat) {
        dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
        if (!dst->pbFormat) {
            dst->cbFormat = 0;
            // The structure copy brought over the source's pointer without a reference; left in
            // place, a later free would release a reference the target never took.
            dst->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    } else {
        dst->pbFormat = nullptr;
        dst->cbFormat = 0;
    }
    if (dst->pUnk) dst->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!mt) return nullptr;
    if (FAILED(CopyMediaType(mt, src))) {
        // Only the outer block is freed: a failed copy owns neither a format block nor a
        // reference.
        CoTaskMemFree(mt);
        return nullptr;
    }
    return mt;
}

MediaType::MediaType() { MakeEmpty(*this); }

MediaType::MediaType(const AM_MEDIA_TYPE& other) {
    MakeEmpty(*this);
    Set(other);
}

MediaType::MediaType(const MediaType& other)
    : MediaType(static_cast<const AM_MEDIA_TYPE&>(other)) {}

MediaType& MediaType::operator=(const MediaType& other) {
    if (this != &other) Set(other);
    return *this;
}

MediaType::~MediaType() { FreeMediaTypeContents(*this); }

HRESULT MediaType::Set(const AM_MEDIA_TYPE& other) {
    // Clear would destroy the source if it were this same object.
    if (&other == static_cast<AM_MEDIA_TYPE*>(this)) return S_OK;
    Clear();
    HRESULT hr = CopyMediaType(this, &other);
    // After a failed copy the object is empty and valid_ stays false until the next Clear or
    // successful Set.
    valid_ = SUCCEEDED(hr);
    if (!valid_) MakeEmpty(*this);
    return hr;
}

void MediaType::Clear() {
    FreeMediaTypeContents(*this);
    MakeEmpty(*this);
    valid_ = true;
}

BYTE* MediaType::AllocFormatBuffer(ULONG length) {
    // A block of the right size is returned with its old contents; only a newly allocated one is
    // zeroed.
    if (pbFormat && cbFormat == length) return pbFormat;
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) {
        // A failed allocation also drops the old block, so null means that the type has no format.
        ResetFormatBuffer();
        return nullptr;
    }
    std::memset(block, 0, length);
    if (pbFormat) CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return block;
}

void MediaType::ResetFormatBuffer() {
    if (pbFormat) CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

// Sample size, the fixed-size and compression flags and pUnk are left out of the comparison.
bool MediaType::SameTypeAndFormat(const AM_MEDIA_TYPE& other) const {
    if (!IsEqualGUID(majortype, other.majortype) || !IsEqualGUID(subtype, other.subtype) ||
        !IsEqualGUID(formattype, other.formattype) || cbFormat != other.cbFormat) {
        return false;
    }
    if (cbFormat == 0) return true;
    if (!pbFormat || !other.pbFormat) return pbFormat == other.pbFormat;
    return std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0;
}

HRESULT CreateAudioMediaType(const WAVEFORMATEX* format, MediaType* mt, bool copyFormat) {
    if (!format || !mt) return E_POINTER;
    if (copyFormat) {
        // cbSize counts the bytes after the 18-byte WAVEFORMATEX: 0 gives an 18-byte block, 22
        // gives 40, the size of a WAVEFORMATEXTENSIBLE.
        const ULONG length = sizeof(WAVEFORMATEX) + format->cbSize;
        BYTE* block = mt->AllocFormatBuffer(length);
        if (!block) return E_OUTOFMEMORY;
        std::memmove(block, format, length);  // the format may live in this very block
    }
    mt->majortype = MEDIATYPE_Audio;
    // SubFormat lies within those 22 extra bytes, so a shorter format is typed by its tag instead.
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22) {
        mt->subtype = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->SubFormat;
    } else {
        // The audio subtypes are the format tag in the first field of
        // {xxxxxxxx-0000-0010-8000-00AA00389B71}.
        mt->subtype = MEDIASUBTYPE_PCM;
        // Tag 1 gives the PCM subtype itself; tag 3 changes only the first field, to 00000003.
        mt->subtype.Data1 = format->wFormatTag;
    }
    mt->formattype = FORMAT_WaveFormatEx;
    mt->bFixedSizeSamples = TRUE;
    mt->bTemporalCompression = FALSE;
    // One sample here is a frame across all channels: 16-bit stereo PCM gives 4 bytes.
    mt->lSampleSize = format->nBlockAlign;
    if (mt->pUnk) mt->pUnk->Release();
    mt->pUnk = nullptr;
    return S_OK;
}

}  // namespace kit
