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
#include <strmif.h>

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

/*
 * The platform's live-source interfaces, declared in <strmif.h> (dshow.h);
 * their identifiers come from the platform's strmiids library.
 *
 * On the filter (the object of IBaseFilter and IPcmStreamPush):
 *   IAMFilterMiscFlags
 *     GetMiscFlags        AM_FILTER_MISC_FLAGS_IS_SOURCE.
 *   IMediaFilter (the graph's, and a host's from a downstream callback)
 *     Stop                on the output pin's streaming thread itself (a
 *                         callback downstream, e.g. a Sample Grabber's, that
 *                         stops the graph) the filter is stopped at once and
 *                         that thread leaves when the callback returns,
 *                         however long it holds it. Until then Stop answers
 *                         S_FALSE (after waiting at most 100 ms) and GetState
 *                         VFW_S_STATE_INTERMEDIATE with State_Stopped; the
 *                         graph may disconnect and remove the filter, and the
 *                         host release it, without waiting: the filter is
 *                         deleted when that thread leaves. A Pause meanwhile
 *                         waits for it at most 5 s, then fails with E_FAIL.
 *
 * On the output pin (the object of its IPin; AddRef and Release reach the
 * filter, as for IPin):
 *   IAMBufferNegotiation
 *     SuggestAllocatorProperties(props)  before the pin connects. A negative
 *                         member keeps the filter's own choice for it. Count
 *                         and size are asked of the allocator as given;
 *                         alignment and prefix at least as given (the
 *                         downstream pin may need more). Limits, inclusive:
 *                           cBuffers  1 .. TOLVANE_MAX_BUFFERS
 *                           cbBuffer  TOLVANE_MIN_BUFFER_BYTES ..
 *                                     TOLVANE_MAX_BUFFER_BYTES, even
 *                           cbAlign   a power of two up to TOLVANE_MAX_ALIGN
 *                           cbPrefix  0 .. TOLVANE_MAX_PREFIX
 *                         S_OK: kept for every later connection, until the
 *                         next suggestion. E_INVALIDARG outside the limits
 *                         (the suggestion in force stays), E_POINTER for
 *                         null, VFW_E_ALREADY_CONNECTED while connected.
 *                         Without a suggestion the pin asks for one buffer
 *                         of TOLVANE_DEFAULT_BUFFER_BYTES, aligned and
 *                         prefixed as the downstream pin requires.
 *                         Behind a filter that hands the pin's allocator on
 *                         to pins of its own (the Smart Tee of a capture
 *                         graph), which holds one sample while it asks for
 *                         another, the pin takes TOLVANE_SHARED_BUFFERS
 *                         buffers, set at each Pause from Stop; in every
 *                         other graph the count stays as agreed.
 *     GetAllocatorProperties(props)      while connected: what the allocator
 *                         agreed. VFW_E_NOT_CONNECTED otherwise.
 *   IAMPushSource, and so IAMLatency
 *     GetLatency          the latency the filter adds to the audio in the
 *                         mode in force. By default TOLVANE_DEFAULT_LATENCY,
 *                         50 ms: audio goes downstream only once more than
 *                         400 samples are buffered, and every later sample
 *                         of the session stays at least that far behind its
 *                         push. The buffer adds nothing to it: a fill hands
 *                         over all that is buffered, up to the buffer's
 *                         size; with a smaller buffer the same backlog waits
 *                         in the jitter buffer instead of downstream.
 *                         Paced (IPcmPacedDelivery below), the target.
 *     GetPushSourceFlags  0: a live source that matches no rates itself;
 *                         the renderer may match rates with it.
 *     SetPushSourceFlags  S_OK for the flags GetPushSourceFlags answers,
 *                         E_INVALIDARG for any other: the filter's behaviour
 *                         is its own, and it takes no requests.
 *     SetStreamOffset     added to every time stamp from the next start
 *                         (Pause from Stop) on; 0 by default, so that stamps
 *                         begin at 0 at every start. S_FALSE (the offset is
 *                         kept all the same) above GetMaxStreamOffset,
 *                         E_INVALIDARG below 0 or above
 *                         TOLVANE_MAX_STREAM_OFFSET (one hour).
 *     GetStreamOffset     the offset set.
 *     GetMaxStreamOffset  what the one-second jitter buffer holds beyond the
 *                         latency the filter adds: TOLVANE_DEFAULT_MAX_OFFSET,
 *                         950 ms, by default.
 *     SetMaxStreamOffset  S_OK up to GetMaxStreamOffset, S_FALSE above it
 *                         (the buffer's size is fixed), E_INVALIDARG below 0.
 *   IKsPropertySet      the pin's category, as capture applications and
 *                         ICaptureGraphBuilder2 (FindPin, FindInterface,
 *                         RenderStream with PIN_CATEGORY_CAPTURE or
 *                         PIN_CATEGORY_PREVIEW) look for it.
 *     Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY)  PIN_CATEGORY_CAPTURE,
 *                         a GUID; with a null buffer only the size
 *                         (E_POINTER without a size pointer either),
 *                         E_UNEXPECTED for a buffer smaller than a GUID.
 *     QuerySupported      KSPROPERTY_SUPPORT_GET for that property.
 *     Set                 read-only: E_PROP_ID_UNSUPPORTED.
 *     Any other property of the set: E_PROP_ID_UNSUPPORTED; any other
 *     set: E_PROP_SET_UNSUPPORTED.
 *     The pin has no preview pin beside it: RenderStream with
 *     PIN_CATEGORY_PREVIEW answers VFW_S_NOPREVIEWPIN and puts the
 *     builder's Smart Tee behind it.
 *   IAMStreamConfig     the one format.
 *     GetFormat           the connection's type while connected, else the
 *                         type the pin offers (8000 Hz mono 16-bit PCM);
 *                         task memory, freed by the caller.
 *     GetNumberOfCapabilities  1, sizeof(AUDIO_STREAM_CONFIG_CAPS).
 *     GetStreamCaps(0)    that type and an AUDIO_STREAM_CONFIG_CAPS of
 *                         MEDIATYPE_Audio with 1 channel, 16 bits and
 *                         8000 Hz as both minimum and maximum (granularity
 *                         1). S_FALSE for an index above 0, E_INVALIDARG
 *                         below it, E_POINTER for a null pointer.
 *     SetFormat           S_OK for that type (connected or not; nothing
 *                         changes), VFW_E_INVALIDMEDIATYPE for any other,
 *                         VFW_E_NOT_STOPPED unless the filter is stopped,
 *                         E_POINTER for null.
 *   Times are REFERENCE_TIME, 100 ns units. All of these may be called from
 *   any thread; none waits for delivery.
 */
#define TOLVANE_DEFAULT_BUFFER_BYTES 16384
#define TOLVANE_MIN_BUFFER_BYTES 80 /* one 5 ms silence slice */
#define TOLVANE_MAX_BUFFER_BYTES 16384 /* more than one fill ever hands over */
#define TOLVANE_MAX_BUFFERS 64
#define TOLVANE_SHARED_BUFFERS 2 /* behind a filter that passes the allocator on */
#define TOLVANE_MAX_ALIGN 4096
#define TOLVANE_MAX_PREFIX 4096
#define TOLVANE_DEFAULT_LATENCY ((REFERENCE_TIME)500000)
#define TOLVANE_DEFAULT_MAX_OFFSET ((REFERENCE_TIME)9500000)
#define TOLVANE_MAX_STREAM_OFFSET ((REFERENCE_TIME)36000000000)

/* {03E23996-011A-473F-95D0-C326F8A07BD7} */
TOLVANE_DEFINE_GUID(IID_IPcmPacedDelivery,
    0x03e23996, 0x011a, 0x473f, 0x95, 0xd0, 0xc3, 0x26, 0xf8, 0xa0, 0x7b, 0xd7);

/*
 * IPcmPacedDelivery: an opt-in live mode of bounded latency, on the filter
 * (QueryInterface from the filter). Off by default: the pin then delivers as
 * described at the top of this file, as fast as downstream takes samples.
 *
 * Paced, audio pushed at time t is presented close to t + target on the
 * graph's reference clock, from the first sample of a session on (time
 * stamps follow the clock and the start time of Run). The output pin waits
 * on the clock and hands downstream pieces of at most 20 ms, 20 ms ahead of
 * their time; where the clock reaches a time with no audio it sends silence
 * (pieces of 5 to 20 ms), and after a dry spell the next audio waits until it
 * is due. A paused renderer is cued with 5 ms of silence. Stamps are the
 * clock's stream time plus the stream offset (IAMPushSource::SetStreamOffset),
 * which so adds to the latency. When the audio buffered would be presented
 * more than PCM_PACING_ALLOWANCE_MS after the target (a burst, a fast sender,
 * audio pushed while stopped, a device that started late), the oldest samples
 * are dropped at the next piece until the newest is presented at the target
 * again (the buffer then holds the target less the 20 ms lead): no sample is
 * changed, and the drops are counted. In a graph without a
 * reference clock (a recording graph whose sink never waits on the clock,
 * or one told to run without, IMediaFilter::SetSyncSource(NULL)) the pin
 * paces on a clock of its own, the machine's monotonic counter, with stream
 * time 0 at Run (going on from where a pause left it), and the status says
 * PCM_PACING_OWN_CLOCK: audio flows in real time, never faster. The default
 * delivery never paces itself: in a graph whose sink never waits it sends
 * as fast as the sink takes samples, so a recording graph without an audio
 * renderer needs the paced mode.
 *
 * SetPacing(enable, targetMilliseconds)
 *   enable              nonzero: paced from the next Pause out of Stop on.
 *   targetMilliseconds  0 for PCM_PACING_DEFAULT_TARGET_MS, else from
 *                       PCM_PACING_MIN_TARGET_MS to PCM_PACING_MAX_TARGET_MS;
 *                       ignored when enable is zero.
 *   S_OK; E_INVALIDARG for a target outside the range (nothing changes);
 *   VFW_E_NOT_STOPPED unless the filter is stopped.
 * GetPacing(status): E_POINTER for null, else S_OK and the status below.
 * Thread: any; SetPacing serialises with the filter's state changes.
 */
#define PCM_PACING_DEFAULT_TARGET_MS 70
#define PCM_PACING_MIN_TARGET_MS 40
#define PCM_PACING_MAX_TARGET_MS 500
#define PCM_PACING_ALLOWANCE_MS 40

/* PcmPacingStatus.mode */
#define PCM_PACING_OFF 0          /* the default delivery */
#define PCM_PACING_ON_CLOCK 1     /* paced on the graph's clock (or will be, at the next start) */
#define PCM_PACING_NO_CLOCK 2     /* no longer answered: a graph without a clock gets _OWN_CLOCK */
#define PCM_PACING_OWN_CLOCK 3    /* paced on the filter's own clock: the graph has none (or, while
                                     stopped, has said it will run without one) */

typedef struct PcmPacingStatus {
    LONG mode;                  /* PCM_PACING_OFF, _ON_CLOCK or _OWN_CLOCK */
    LONG targetMilliseconds;    /* the target in use when paced, else 0 */
    LONG drops;                 /* times a backlog was cut back, since creation */
    LONG reserved;              /* 0 */
    LONGLONG droppedSamples;    /* samples dropped by those cuts, since creation */
} PcmPacingStatus;

#undef INTERFACE
#define INTERFACE IPcmPacedDelivery
DECLARE_INTERFACE_(IPcmPacedDelivery, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppv) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(SetPacing)(THIS_ BOOL enable, LONG targetMilliseconds) PURE;
    STDMETHOD(GetPacing)(THIS_ PcmPacingStatus *status) PURE;
};
#undef INTERFACE

#if defined(__cplusplus) && !defined(CINTERFACE) && defined(__CRT_UUID_DECL)
__CRT_UUID_DECL(IPcmPacedDelivery, 0x03e23996, 0x011a, 0x473f, 0x95, 0xd0, 0xc3, 0x26, 0xf8, 0xa0, 0x7b, 0xd7)
#endif

#if defined(CINTERFACE) || !defined(__cplusplus)
#define IPcmPacedDelivery_QueryInterface(p, a, b) (p)->lpVtbl->QueryInterface(p, a, b)
#define IPcmPacedDelivery_AddRef(p) (p)->lpVtbl->AddRef(p)
#define IPcmPacedDelivery_Release(p) (p)->lpVtbl->Release(p)
#define IPcmPacedDelivery_SetPacing(p, a, b) (p)->lpVtbl->SetPacing(p, a, b)
#define IPcmPacedDelivery_GetPacing(p, a) (p)->lpVtbl->GetPacing(p, a)
#endif

/* {05060B2B-DE2D-4F4D-9107-983EF457A1B0} */
TOLVANE_DEFINE_GUID(IID_IPcmAdaptiveDelivery,
    0x05060b2b, 0xde2d, 0x4f4d, 0x91, 0x07, 0x98, 0x3e, 0xf4, 0x57, 0xa1, 0xb0);

/*
 * IPcmAdaptiveDelivery: an opt-in live mode whose latency follows the
 * arrivals, on the filter (QueryInterface from the filter). Off by default.
 *
 * Like the paced mode, the output pin hands downstream short pieces a little
 * ahead of their time on a clock: the graph's reference clock, or, in a graph
 * without one, a clock of the filter's own (the system's time). Unlike it:
 *   - The target follows the arrivals: the filter measures how late each
 *     packet comes against a steady schedule and holds the least buffer that
 *     would have played the recent arrivals without running dry, within
 *     [minMilliseconds, maxMilliseconds]. Regular shapes (100 ms bursts,
 *     60 ms packets) are held whole; a target that a late packet raised comes
 *     back down once arrivals are calm again.
 *   - Audio is played through a resampler whose rate follows the buffer
 *     level, within +-PCM_ADAPTIVE_MAX_RATE_PPM: a sender whose clock runs
 *     up to 1 % fast or slow is absorbed without a cut or a gap, and excess
 *     audio (after a spike) is shed by playing a little faster, or by
 *     leaving out silence the host pushed, until the target is reached.
 *   - Only a backlog above maxMilliseconds is cut (oldest samples first,
 *     back to maxMilliseconds), counted. Audio waiting when the graph starts
 *     (or runs again after a pause) is played from the first sample on and
 *     then shed gently; it is never cut.
 * Heard audio is therefore not bit-exact. The latency (IAMLatency) in this
 * mode is the current target.
 *
 * SetAdaptive(enable, minMilliseconds, maxMilliseconds)
 *   enable           nonzero: adaptive from the next Pause out of Stop on;
 *                    the paced mode is then turned off (and enabling the
 *                    paced mode turns this one off): one mode at a time.
 *   minMilliseconds  the least target; 0 for PCM_ADAPTIVE_DEFAULT_MIN_MS.
 *   maxMilliseconds  the greatest target and the backlog beyond which audio
 *                    is cut; 0 for PCM_ADAPTIVE_DEFAULT_MAX_MS.
 *                    After defaults are applied, PCM_ADAPTIVE_LOWEST_MS <=
 *                    min <= max <= PCM_ADAPTIVE_HIGHEST_MS; both ignored
 *                    when enable is zero.
 *   S_OK; E_INVALIDARG for bounds outside that (nothing changes);
 *   VFW_E_NOT_STOPPED unless the filter is stopped.
 * GetAdaptive(status): E_POINTER for null, else S_OK and the status below.
 * Thread: any; SetAdaptive serialises with the filter's state changes.
 * Latencies here are from the push to the time stamp (presentation on the
 * clock); a renderer adds its own.
 */
#define PCM_ADAPTIVE_DEFAULT_MIN_MS 20
#define PCM_ADAPTIVE_DEFAULT_MAX_MS 400
#define PCM_ADAPTIVE_LOWEST_MS 20
#define PCM_ADAPTIVE_HIGHEST_MS 800
#define PCM_ADAPTIVE_MAX_RATE_PPM 20000 /* 2 % */

/* PcmAdaptiveStatus.mode */
#define PCM_ADAPTIVE_OFF 0        /* not asked for */
#define PCM_ADAPTIVE_ON_CLOCK 1   /* on the graph's clock (or will be, at the next start) */
#define PCM_ADAPTIVE_OWN_CLOCK 2  /* the graph has no clock: on the filter's own */

typedef struct PcmAdaptiveStatus {
    LONG mode;                       /* PCM_ADAPTIVE_OFF, _ON_CLOCK or _OWN_CLOCK */
    LONG minMilliseconds;            /* the bounds in force (0 when off) */
    LONG maxMilliseconds;
    LONG targetMilliseconds;         /* the current target (0 when off) */
    LONG bufferedMilliseconds;       /* audio held now, in the ring and the resampler */
    LONG jitterMilliseconds;         /* arrival jitter, RFC 3550's estimator */
    LONG latenessMilliseconds;       /* lateness the target allows for (a high percentile) */
    LONG packetMilliseconds;         /* the largest recent packet (push) */
    LONG rateCorrectionPpm;          /* > 0: ring audio played faster than real time */
    LONG shedByRateMilliseconds;     /* audio time removed by faster playing, since creation */
    LONG stretchedByRateMilliseconds;/* audio time added by slower playing, since creation */
    LONG shedInSilenceMilliseconds;  /* silent audio left out, since creation */
    LONG cuts;                       /* backlogs above the maximum cut, since creation */
    LONG cutMilliseconds;            /* audio those cuts dropped */
    LONG underrunSlices;             /* silence pieces sent for want of audio, since creation */
    LONG underrunMilliseconds;       /* their length */
} PcmAdaptiveStatus;

#undef INTERFACE
#define INTERFACE IPcmAdaptiveDelivery
DECLARE_INTERFACE_(IPcmAdaptiveDelivery, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppv) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(SetAdaptive)(THIS_ BOOL enable, LONG minMilliseconds, LONG maxMilliseconds) PURE;
    STDMETHOD(GetAdaptive)(THIS_ PcmAdaptiveStatus *status) PURE;
};
#undef INTERFACE

#if defined(__cplusplus) && !defined(CINTERFACE) && defined(__CRT_UUID_DECL)
__CRT_UUID_DECL(IPcmAdaptiveDelivery, 0x05060b2b, 0xde2d, 0x4f4d, 0x91, 0x07, 0x98, 0x3e, 0xf4, 0x57, 0xa1, 0xb0)
#endif

#if defined(CINTERFACE) || !defined(__cplusplus)
#define IPcmAdaptiveDelivery_QueryInterface(p, a, b) (p)->lpVtbl->QueryInterface(p, a, b)
#define IPcmAdaptiveDelivery_AddRef(p) (p)->lpVtbl->AddRef(p)
#define IPcmAdaptiveDelivery_Release(p) (p)->lpVtbl->Release(p)
#define IPcmAdaptiveDelivery_SetAdaptive(p, a, b, c) (p)->lpVtbl->SetAdaptive(p, a, b, c)
#define IPcmAdaptiveDelivery_GetAdaptive(p, a) (p)->lpVtbl->GetAdaptive(p, a)
#endif

#endif /* TOLVANE_H */
