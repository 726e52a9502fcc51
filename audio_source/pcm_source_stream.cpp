#include "pcm_source_stream.h"

#include <new>

#include "critical_section.h"
#include "shared_allocator.h"
#include "source_filter_core.h"
#include "tolvane.h"

namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

// The stream's own latency: audio goes downstream only once more than the
// prebuffer threshold is buffered, and each later sample stays behind its
// push by that backlog. A fill hands over everything buffered up to the
// buffer's size, so the buffer adds nothing to it: with one 16384-byte
// buffer (more than the ring ever holds) the backlog goes downstream at
// once, with smaller buffers it waits in the ring instead.
constexpr REFERENCE_TIME kPrebufferLatency =
    REFERENCE_TIME{PcmJitterBuffer::kPrebufferThreshold} * kUnitsPerSecond / 8000;  // at 8000 Hz
static_assert(kPrebufferLatency == TOLVANE_DEFAULT_LATENCY, "tolvane.h states the default latency");

// Number of whole buffers in half a second of the format, at least one. The
// division is unsigned and the halving signed: a count past the signed range
// halves to a negative number, which the floor of one catches. A zero
// divisor (no buffer size yet) counts as none.
long BuffersForHalfASecond(const WAVEFORMATEX* format, long bufferBytes) {
    const std::uint32_t bitsPerSecond = format
        ? static_cast<std::uint32_t>(format->wBitsPerSample) * format->nChannels * format->nSamplesPerSec
        : 0u;
    const std::uint32_t bitsPerBuffer = static_cast<std::uint32_t>(bufferBytes) * 8u;
    const std::uint32_t buffers = bitsPerBuffer ? bitsPerSecond / bitsPerBuffer : 0u;
    const long half = static_cast<std::int32_t>(buffers) / 2;
    return half < 1 ? 1 : half;
}

}  // namespace

PcmSourceStream::PcmSourceStream(HRESULT* result, SourceFilterCore* owner, const wchar_t* pinName)
    : SourceStreamCore(result, owner, pinName),
      paced(*owner, owner->StopEventHandle()),
      adaptive(*owner, owner->StopEventHandle()) {
    ring.reset(new (std::nothrow) PcmJitterBuffer());
    if (!ring) {
        if (result) *result = E_OUTOFMEMORY;
        return;
    }
    filter = owner;
}

PcmSourceStream::~PcmSourceStream() {
    if (ring) {
        ring->Free();
        ring.reset();
    }
}

HRESULT STDMETHODCALLTYPE PcmSourceStream::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IAMBufferNegotiation))
        return kit::UnknownBase::GetInterface(&bufferNegotiation, out);
    if (IsEqualIID(iid, IID_IAMPushSource) || IsEqualIID(iid, IID_IAMLatency))
        return kit::UnknownBase::GetInterface(&pushSource, out);
    if (IsEqualIID(iid, IID_IKsPropertySet)) return kit::UnknownBase::GetInterface(&category, out);
    if (IsEqualIID(iid, IID_IAMStreamConfig)) return kit::UnknownBase::GetInterface(&streamConfig, out);
    return SourceStreamCore::QueryInterface(iid, out);
}

REFERENCE_TIME PcmSourceStream::AddedLatency() const {
    if (adaptive.Enabled()) return adaptive.TargetLatency();
    return paced.Paces() ? paced.TargetLatency() : kPrebufferLatency;
}

const WAVEFORMATEX* PcmSourceStream::ConnectionFormat() const {
    const kit::MediaType& type = ConnectionType();
    if (!type.Format() || type.FormatLength() < sizeof(WAVEFORMATEX)) return nullptr;
    return reinterpret_cast<const WAVEFORMATEX*>(type.Format());
}

HRESULT PcmSourceStream::ProposeMediaType(kit::MediaType* mt) {
    if (!mt) return E_POINTER;
    BYTE* block = mt->AllocFormatBuffer(sizeof(WAVEFORMATEX));
    if (!block) return E_OUTOFMEMORY;
    const WAVEFORMATEX* format = PcmJitterBuffer::GetWaveFormat(reinterpret_cast<WAVEFORMATEX*>(block));
    // The block written above is the type's format: not copied again.
    return kit::CreateAudioMediaType(format, mt, false);
}

HRESULT PcmSourceStream::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    const WAVEFORMATEX* format = ConnectionFormat();
    if (format && format->wFormatTag == WAVE_FORMAT_PCM) request->cbBuffer = kBufferBytes;
    // A host's suggestion takes the place of these choices where it made one.
    bufferNegotiation.ApplySize(request);
    request->cBuffers = BuffersForHalfASecond(format, request->cbBuffer);
    bufferNegotiation.ApplyCountAndLayout(request);

    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may grant other counts, but never shorter buffers than a fill needs.
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

HRESULT PcmSourceStream::OnConnected(IPin* receivingPin) {
    kit::ScopedLock<kit::CriticalSection> hold(streamLock);
    const WAVEFORMATEX* format = ConnectionFormat();
    if (format && format->wFormatTag == WAVE_FORMAT_PCM) {
        if (!ring) return E_OUTOFMEMORY;
        const HRESULT hr = ring->Allocate(format);
        if (FAILED(hr)) return hr;
    }
    const HRESULT hr = kit::DynamicOutputPin::OnConnected(receivingPin);
    if (FAILED(hr)) return hr;
    // The ring was emptied: the next fill starts with prebuffering again.
    sampleDelivered = false;
    ringRead = false;
    return S_OK;
}

HRESULT PcmSourceStream::OnConnectionBroken() {
    kit::ScopedLock<kit::CriticalSection> hold(streamLock);
    // The ring keeps its storage and audio: pushes go on being accepted.
    const HRESULT hr = SourceStreamCore::OnConnectionBroken();
    return FAILED(hr) ? hr : S_OK;
}

HRESULT PcmSourceStream::StartDelivery() {
    kit::ScopedLock<kit::CriticalSection> hold(streamLock);
    // Before the worker starts: a paced worker waits on the clock before it
    // takes any lock.
    paced.BeginSession(pushSource.StreamOffset());
    adaptive.BeginSession(pushSource.StreamOffset());
    // While the allocator is still decommitted. Should it refuse a second
    // buffer, delivery starts with what was agreed.
    SharedAllocatorBuffers::Apply(ConnectedPin(), Allocator());
    const HRESULT hr = SourceStreamCore::StartDelivery();
    if (FAILED(hr)) return hr;
    // The worker is already waiting for both locks, so its first fill sees
    // these values. Stamps begin at the stream offset, 0 unless a host or the
    // graph set one.
    nextStartTime = pushSource.StreamOffset();
    sampleDelivered = false;
    ringRead = false;
    return S_OK;
}

bool PcmSourceStream::AwaitDelivery() {
    if (adaptive.Enabled()) return adaptive.AwaitDue(RequestPendingHandle());
    return !paced.Enabled() || paced.AwaitDue(RequestPendingHandle());
}

HRESULT PcmSourceStream::FillSample(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    if (!filter) return E_UNEXPECTED;  // a stream whose construction failed

    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr)) return hr;

    kit::ScopedLock<kit::CriticalSection> holdFilter(filter->filterLock);
    kit::ScopedLock<kit::CriticalSection> holdStream(streamLock);

    // Stable for the whole fill: the connection changes only under filterLock.
    const WAVEFORMATEX* format = ConnectionFormat();
    auto* pcm = reinterpret_cast<std::int16_t*>(data);
    const bool pcmFormat = format && format->wFormatTag == WAVE_FORMAT_PCM;
    const bool paces = pcmFormat && (adaptive.Enabled() || paced.Enabled());
    if (!paces) hr = ReadAndStamp(sample, pcm, format);
    else if (adaptive.Enabled()) hr = adaptive.Fill(sample, pcm, *ring, *format, nextStartTime);
    else hr = paced.Fill(sample, pcm, *ring, *format, nextStartTime);
    if (FAILED(hr)) return hr;

    const BOOL firstSinceStart = sampleDelivered ? FALSE : TRUE;
    if (FAILED(hr = sample->SetPreroll(FALSE))) return hr;
    if (FAILED(hr = sample->SetMediaType(nullptr))) return hr;
    if (FAILED(hr = sample->SetDiscontinuity(firstSinceStart))) return hr;
    if (FAILED(hr = sample->SetSyncPoint(firstSinceStart))) return hr;

    sampleDelivered = true;
    if (!paces) ringRead = true;
    return S_OK;
}

HRESULT PcmSourceStream::ReadAndStamp(IMediaSample* sample, std::int16_t* data, const WAVEFORMATEX* format) {
    HRESULT hr = S_OK;
    if (format && format->wFormatTag == WAVE_FORMAT_PCM) {
        const long size = sample->GetSize();
        std::uint32_t bytes = size > 0 ? static_cast<std::uint32_t>(size) : 0u;
        // A live mode's cue may have gone out first: the ring's prebuffer is
        // armed by the first read of the session, not the first sample.
        ring->Read(format, data, &bytes, ringRead);
        hr = sample->SetActualDataLength(static_cast<long>(bytes));
        if (FAILED(hr)) return hr;
    }

    REFERENCE_TIME start = nextStartTime;
    const REFERENCE_TIME length = sample->GetActualDataLength();
    const DWORD bytesPerSecond = format ? format->nAvgBytesPerSec : 0;
    REFERENCE_TIME stop = start + (bytesPerSecond ? length * kUnitsPerSecond / bytesPerSecond : 0);
    nextStartTime = stop;

    hr = sample->SetTime(&start, &stop);
    // The next sample starts one unit after this one stops.
    ++nextStartTime;
    return hr;
}
