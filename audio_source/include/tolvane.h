/*
 * Tolvane.ax host interface: the PCM live source filter and its push interface.
 * Usable from C and C++. Link nothing: create the filter through COM
 * (CoCreateInstance with CLSID_PcmSourceFilter) once Tolvane.ax is registered.
 *
 * The filter "PCM Audio Stream Source" has one output pin delivering 8000 Hz,
 * mono, 16-bit PCM. Samples pushed with IPcmStreamPush::PushPcm go into a
 * one-second jitter buffer; delivery starts once more than 400 samples (50 ms)
 * are buffered and plays 5 ms silence slices when the buffer runs dry.
 */
#ifndef TOLVANE_H
#define TOLVANE_H

#include <objbase.h>

/*
 * The identifiers are defined here once for every program (selectany), so a
 * host needs neither <initguid.h> nor a library to link them.
 */
#ifdef __cplusplus
#define TOLVANE_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    extern "C" const GUID DECLSPEC_SELECTANY name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
#define TOLVANE_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    const GUID DECLSPEC_SELECTANY name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#endif

/* {1BE706E6-0BE2-4942-9997-0090BE09D7E2} */
TOLVANE_DEFINE_GUID(CLSID_PcmSourceFilter,
    0x1be706e6, 0x0be2, 0x4942, 0x99, 0x97, 0x00, 0x90, 0xbe, 0x09, 0xd7, 0xe2);

/* {78C20882-079E-4227-8025-83266E112EB0} */
TOLVANE_DEFINE_GUID(IID_IPcmStreamPush,
    0x78c20882, 0x079e, 0x4227, 0x80, 0x25, 0x83, 0x26, 0x6e, 0x11, 0x2e, 0xb0);

/*
 * IPcmStreamPush::PushPcm(streamIndex, pcmData, byteCount)
 *   streamIndex  zero-based output stream; this filter has one stream, index 0.
 *   pcmData      16-bit signed little-endian mono samples at 8000 Hz.
 *   byteCount    in: bytes at pcmData; out: bytes taken (always even, may be 0).
 * Returns S_OK whenever both pointers are valid, also when nothing was taken
 * (index out of range, pin never connected, buffer full): the host learns of
 * audio that was not taken only from *byteCount. Returns E_POINTER, taking
 * nothing, when pcmData or byteCount is null.
 * Thread: any host thread, one at a time per stream; never blocked by delivery.
 */
#undef INTERFACE
#define INTERFACE IPcmStreamPush
DECLARE_INTERFACE_(IPcmStreamPush, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppv) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(PushPcm)(THIS_ LONG streamIndex, const SHORT *pcmData, ULONG *byteCount) PURE;
};
#undef INTERFACE

#if defined(__cplusplus) && !defined(CINTERFACE) && defined(__CRT_UUID_DECL)
__CRT_UUID_DECL(IPcmStreamPush, 0x78c20882, 0x079e, 0x4227, 0x80, 0x25, 0x83, 0x26, 0x6e, 0x11, 0x2e, 0xb0)
#endif

#if defined(CINTERFACE) || !defined(__cplusplus)
#define IPcmStreamPush_QueryInterface(p, a, b) (p)->lpVtbl->QueryInterface(p, a, b)
#define IPcmStreamPush_AddRef(p) (p)->lpVtbl->AddRef(p)
#define IPcmStreamPush_Release(p) (p)->lpVtbl->Release(p)
#define IPcmStreamPush_PushPcm(p, a, b, c) (p)->lpVtbl->PushPcm(p, a, b, c)
#endif

#endif /* TOLVANE_H */
