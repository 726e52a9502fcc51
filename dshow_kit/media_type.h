#pragma once
// kit::MediaType: an AM_MEDIA_TYPE that owns its format block (task memory,
// so that blocks handed across COM boundaries can be freed by the receiver
// with CoTaskMemFree) and its pUnk reference.
// Plus the free functions the pins and enumerators use on raw AM_MEDIA_TYPEs.
// Not thread-safe: the owner's thread, or under the owner's lock.
#include <windows.h>
#include <strmif.h>
#include <vfwmsgs.h>
#include <mmreg.h>

namespace kit {

class MediaType : public AM_MEDIA_TYPE {
public:
    // An empty type: null GUIDs, no format block, sample size 1.
    MediaType();
    // Deep copy; on no memory the copy has no format block (IsValid() false).
    explicit MediaType(const AM_MEDIA_TYPE& other);
    MediaType(const MediaType& other);
    MediaType& operator=(const MediaType& other);
    ~MediaType();

    // Replaces this type with a deep copy of other. E_OUTOFMEMORY leaves this
    // type empty.
    HRESULT Set(const AM_MEDIA_TYPE& other);
    // Frees the format block and pUnk and makes the type empty again.
    void Clear();

    // Provides a format block of exactly `length` bytes. A block that already
    // has that length is kept with its contents; otherwise a new zeroed block
    // replaces it. Null when no memory (the old block is then gone too).
    BYTE* AllocFormatBuffer(ULONG length);
    void ResetFormatBuffer();

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // False when a copy ran out of memory for the format block.
    bool IsValid() const { return valid_; }

    // Major type, subtype and format type equal, and format blocks of the same
    // length and bytes. Sample size and the two flags are not compared.
    bool SameTypeAndFormat(const AM_MEDIA_TYPE& other) const;

private:
    bool valid_ = true;
};

// Frees the format block (CoTaskMemFree) and releases pUnk; the record itself stays.
void FreeMediaTypeContents(AM_MEDIA_TYPE& mt);
// FreeMediaTypeContents, then CoTaskMemFree of the record (an enumerator's output).
void DeleteMediaType(AM_MEDIA_TYPE* mt);
// Deep copy into an uninitialised record; E_OUTOFMEMORY leaves dst without format.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);
// A task-memory deep copy, as IEnumMediaTypes::Next hands out; null when no memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);

// Fills an audio media type from a wave format: MEDIATYPE_Audio, the subtype
// of the format tag, FORMAT_WaveFormatEx, fixed-size samples, no temporal
// compression, sample size nBlockAlign, no pUnk. With copyFormat the format
// (18 bytes plus cbSize) is copied into a new block; without it the type's
// current block stays in place (the caller has already written it).
HRESULT CreateAudioMediaType(const WAVEFORMATEX* format, MediaType* mt, bool copyFormat);

}  // namespace kit
