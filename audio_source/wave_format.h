#pragma once
// The wave format record and the result codes the audio ring works with.
// The Windows build takes them from the platform headers; the native build
// (sanitizers, benchmarks) gets a minimal definition of the same layout and
// values, so code and tests read the same on both.

#ifdef _WIN32

#include <windows.h>
#include <mmreg.h>
#include <vfwmsgs.h>

#else  // native build without the platform headers

#include <cstdint>

using HRESULT = std::int32_t;

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);

constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

// Same 18-byte packed layout as the platform record.
#pragma pack(push, 1)
struct WAVEFORMATEX {
    std::uint16_t wFormatTag;
    std::uint16_t nChannels;
    std::uint32_t nSamplesPerSec;
    std::uint32_t nAvgBytesPerSec;
    std::uint16_t nBlockAlign;
    std::uint16_t wBitsPerSample;
    std::uint16_t cbSize;
};
#pragma pack(pop)

#endif

static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX must keep the platform's 18-byte layout");
