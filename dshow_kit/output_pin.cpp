#include "output_pin.h"

#include <uuids.h>

#include <cstring>
#include <cwchar>
#include <new>

#include "base_filter.h"
#include "enum_media_types.h"

namespace kit {

namespace {

// A type is partial when its major type, subtype or format type is GUID_NULL;
// those fields then match anything, and the type itself is never agreed on.
bool IsPartial(const AM_MEDIA_TYPE* mt) {
    // A null type counts as partial, so Connect without a type goes through the candidate lists.
    return !mt || IsEqualGUID(mt->majortype, GUID_NULL) || IsEqualGUID(mt->subtype, GUID_NULL) ||
        IsEqualGUID(mt->formattype, GUID_NULL);
}

// Whether a full type fits the fields a partial type names.
bool Fits(const AM_MEDIA_TYPE& full, const AM_MEDIA_TYPE* partial) {
    // No partial type means no restriction. Otherwise a field restricts the match only when it is
    // not GUID_NULL: audio major type with a null subtype and format type lets through audio of
    // whatever subtype.
    if (!partial) return true;
    if (!IsEqualGUID(partial->majortype, GUID_NULL) && !IsEqualGUID(partial->majortype, full.majortype))
        return false;
    if (!IsEqualGUID(partial->subtype, GUID_NULL) && !IsEqualGUID(partial->subtype, full.subtype))
        return false;
    if (!IsEqualGUID(partial->formattype, GUID_NULL) && !IsEqualGUID(partial->formattype, full.formattype))
        return false;
    return true;
}

}  // namespace

OutputPin::OutputPin(BaseFilter* filter, CriticalSection* lock, HRESULT*, const wchar_t* name)
    : filter_(filter),
      lock_(lock) {
    if (name) {
        const size_t length = wcslen(name) + 1;
        // When memory runs out the constructor reports nothing: name_ stays null, and QueryPinInfo
        // and QueryId then answer with an empty name.
        name_ = new (std::nothrow) wchar_t[length];
        if (name_) wmemcpy(name_, name, length);
    }
}

OutputPin::~OutputPin() { delete[] name_; }

HRESULT STDMETHODCALLTYPE OutputPin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // Both base interfaces derive from IUnknown, so the cast has to name one of them. IUnknown
    // goes through IPin each time, because COM compares IUnknown pointers to tell objects apart.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) {
        *out = static_cast<IPin*>(this);
    } else if (IsEqualIID(iid, IID_IQualityControl)) {
        *out = static_cast<IQualityControl*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE OutputPin::AddRef() { return filter_->AsBaseFilter()->AddRef(); }

ULONG STDMETHODCALLTYPE OutputPin::Release() { return filter_->AsBaseFilter()->Release(); }

HRESULT STDMETHODCALLTYPE OutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
    if (!receivePin) return E_POINTER;
    // An output pin can only feed an input pin; asked before anything is
    // offered to it, so that another output pin never sees ReceiveConnection.
    PIN_DIRECTION direction = PINDIR_OUTPUT;
    if (FAILED(receivePin->QueryDirection(&direction)) || direction != PINDIR_INPUT) {
        return VFW_E_INVALID_DIRECTION;
    }
    ScopedLock<CriticalSection> hold(*lock_);
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (!CanReconnectWhileActive() && !filter_->IsStopped()) return VFW_E_NOT_STOPPED;

    // A full type gets a single attempt and its result is final; the candidate lists are not
    // consulted.
    if (!IsPartial(mt)) return AttemptConnection(receivePin, mt);

    HRESULT hr = TryOwnTypes(receivePin, mt);
    if (SUCCEEDED(hr)) return hr;
    HRESULT firstFailure = hr;

    ComPtr<IEnumMediaTypes> theirs;
    if (SUCCEEDED(receivePin->EnumMediaTypes(theirs.Put())) && theirs) {
        hr = TryTypes(receivePin, mt, theirs.Get());
        if (SUCCEEDED(hr)) return hr;
        // The second round's result replaces the first only if the first found nothing worth
        // reporting. If an own type failed with E_OUTOFMEMORY, that code is returned even when the
        // peer's types are then merely refused.
        if (firstFailure == VFW_E_NO_ACCEPTABLE_TYPES) firstFailure = hr;
    }
    return firstFailure;
}

HRESULT OutputPin::TryOwnTypes(IPin* receivePin, const AM_MEDIA_TYPE* partial) {
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int position = 0;; ++position) {
        MediaType candidate;
        // Compared with S_OK rather than tested with SUCCEEDED, because VFW_S_NO_MORE_ITEMS is
        // itself a success code and the loop would not end on it.
        if (TypeAtPosition(position, &candidate) != S_OK) break;
        if (IsPartial(&candidate) || !Fits(candidate, partial)) continue;
        const HRESULT hr = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(hr)) return hr;
        // A failure does not stop the search; the last one that is not a plain refusal is
        // remembered. Refused, E_NOINTERFACE, refused gives E_NOINTERFACE, while refusals alone
        // give VFW_E_NO_ACCEPTABLE_TYPES.
        if (hr != VFW_E_TYPE_NOT_ACCEPTED) failure = hr;
    }
    return failure;
}

HRESULT OutputPin::TryTypes(IPin* receivePin, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types) {
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* candidate = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &candidate, &fetched) != S_OK || fetched != 1 || !candidate) break;
        HRESULT hr = VFW_E_TYPE_NOT_ACCEPTED;
        // A partial type offered back is a wildcard, not a type to connect with.
        if (!IsPartial(candidate) && Fits(*candidate, partial)) hr = AttemptConnection(receivePin, candidate);
        // The enumerator handed over ownership of the record, so it is freed on success and
        // failure alike. AttemptConnection worked on its own deep copy, so nothing still points
        // into it.
        DeleteMediaType(candidate);
        if (SUCCEEDED(hr)) return hr;
        if (hr != VFW_E_TYPE_NOT_ACCEPTED) failure = hr;
    }
    return failure;
}

HRESULT OutputPin::AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
    MediaType candidate(*mt);
    if (!candidate.IsValid()) return E_OUTOFMEMORY;
    // Whatever failure VerifyType gives is turned into a refusal, which the candidate loops treat
    // as a reason to move on rather than an error to report.
    if (FAILED(VerifyType(&candidate))) return VFW_E_TYPE_NOT_ACCEPTED;

    // Asked for before any member changes, so that a peer without IMemInputPin needs no rollback.
    ComPtr<IMemInputPin> input;
    if (FAILED(receivePin->QueryInterface(IID_IMemInputPin, input.PutVoid())) || !input) return E_NOINTERFACE;

    // Type and peer are stored before ReceiveConnection, so this pin already counts as connected
    // while the peer decides, and the type passed is the pin's own copy.
    connectionType_ = candidate;
    {
        ScopedLock<CriticalSection> swap(deliveryLock_);
        connected_ = ComPtr<IPin>(receivePin);
        input_ = input;
    }
    HRESULT hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), &connectionType_);
    if (SUCCEEDED(hr)) {
        hr = OnConnected(receivePin);
        // The peer has already accepted at this point and must be told to let go; after a refusal
        // in ReceiveConnection it is not called.
        if (FAILED(hr)) receivePin->Disconnect();
    }
    if (FAILED(hr)) {
        OnConnectionBroken();
        {
            // The base hook has dropped these pointers already. Since the hook is virtual, they
            // are reset here too, so the rollback does not depend on what an override does.
            ScopedLock<CriticalSection> swap(deliveryLock_);
            connected_.Reset();
            input_.Reset();
        }
        connectionType_.Clear();
        // A refusal of the type lets Connect try the next one.
        return hr;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE OutputPin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) {
    // Only input pins receive connections.
    return VFW_E_INVALID_DIRECTION;
}

HRESULT STDMETHODCALLTYPE OutputPin::Disconnect() {
    ScopedLock<CriticalSection> hold(*lock_);
    if (!CanReconnectWhileActive() && !filter_->IsStopped()) return VFW_E_NOT_STOPPED;
    if (!connected_) return S_FALSE;
    const HRESULT hr = OnConnectionBroken();
    // An override that fails stops the disconnect here, before this method clears the peer or the
    // type.
    if (FAILED(hr)) return hr;
    {
        ScopedLock<CriticalSection> swap(deliveryLock_);
        connected_.Reset();
        input_.Reset();
    }
    connectionType_.Clear();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE OutputPin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    ScopedLock<CriticalSection> hold(*lock_);
    connected_.CopyTo(pin);
    return connected_ ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT STDMETHODCALLTYPE OutputPin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    ScopedLock<CriticalSection> hold(*lock_);
    if (!connected_) {
        // The caller's record is overwritten as if uninitialised, without freeing what it held.
        // Only the plain AM_MEDIA_TYPE part is copied, and with no format block in it the two
        // records share nothing when the local one is destroyed.
        MediaType empty;
        *mt = empty;
        mt->pbFormat = nullptr;
        mt->cbFormat = 0;
        return VFW_E_NOT_CONNECTED;
    }
    // The caller gets a deep copy and has to free its format block.
    return CopyMediaType(mt, &connectionType_);
}

HRESULT STDMETHODCALLTYPE OutputPin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    ComPtr<IBaseFilter>(filter_->AsBaseFilter()).CopyTo(&info->pFilter);
    info->dir = PINDIR_OUTPUT;
    info->achName[0] = L'\0';
    if (name_) {
        // wcsncpy writes no terminator when the name fills the given length, hence the explicit
        // one in the last element.
        wcsncpy(info->achName, name_, MAX_PIN_NAME - 1);
        info->achName[MAX_PIN_NAME - 1] = L'\0';
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE OutputPin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) return E_POINTER;
    *direction = PINDIR_OUTPUT;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE OutputPin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    const wchar_t* name = name_ ? name_ : L"";
    // The count includes the terminator: a three-letter name takes (3 + 1) * 2 = 8 bytes. The
    // caller frees the block with CoTaskMemFree.
    const size_t bytes = (wcslen(name) + 1) * sizeof(wchar_t);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, name, bytes);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE OutputPin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    MediaType candidate(*mt);
    if (!candidate.IsValid()) return E_OUTOFMEMORY;
    // A refused type is an answer, not an error, so it comes back as S_FALSE; callers must compare
    // with S_OK.
    return SUCCEEDED(VerifyType(&candidate)) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE OutputPin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types) return E_POINTER;
    // Qualified because inside this method the plain name means the method, not the enumerator
    // class.
    auto* e = new (std::nothrow) kit::EnumMediaTypes(this);
    *types = nullptr;
    if (!e) return E_OUTOFMEMORY;
    return ComPtr<IEnumMediaTypes>(e).CopyTo(types);
}

// In DirectShow, E_NOTIMPL here tells the graph that each input pin of the filter connects to all
// its output pins.
HRESULT STDMETHODCALLTYPE OutputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

// Stream control calls travel downstream; an output pin never receives them.
HRESULT STDMETHODCALLTYPE OutputPin::EndOfStream() { return E_UNEXPECTED; }
HRESULT STDMETHODCALLTYPE OutputPin::BeginFlush() { return E_UNEXPECTED; }
HRESULT STDMETHODCALLTYPE OutputPin::EndFlush() { return E_UNEXPECTED; }

HRESULT STDMETHODCALLTYPE OutputPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

HRESULT STDMETHODCALLTYPE OutputPin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE OutputPin::SetSink(IQualityControl* sink) {
    qualitySink_ = sink;
    return S_OK;
}

HRESULT OutputPin::OnActivate() {
    runtimeError_ = false;
    if (!allocator_) return VFW_E_NO_ALLOCATOR;
    return allocator_->Commit();
}

HRESULT OutputPin::OnDeactivate() {
    // An unconnected pin has no allocator and nothing to stop, so this succeeds, whereas
    // OnActivate fails in the same state.
    if (!allocator_) return S_OK;
    return allocator_->Decommit();
}

HRESULT OutputPin::OnConnectionBroken() {
    ComPtr<IMemAllocator> allocator;
    {
        ScopedLock<CriticalSection> swap(deliveryLock_);
        // The allocator is moved out under the lock and decommitted after it is released, so a
        // streaming thread is not held up on deliveryLock_ during Decommit. Later buffer requests
        // find no allocator, and one already waiting in GetBuffer is woken with a failure.
        allocator = std::move(allocator_);
        allocator_.Reset();
        input_.Reset();
        connected_.Reset();
    }
    if (allocator) allocator->Decommit();
    return S_OK;
}

HRESULT OutputPin::TypeAtPosition(int position, MediaType*) {
    // The base pin offers no types of its own, so unless this is overridden a partial Connect
    // relies on the peer's list.
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT OutputPin::NegotiateWith(IMemInputPin* input, IMemAllocator* allocator) {
    // Zeroed first because the result of the next call is ignored: a peer that fills in nothing
    // leaves SizeBuffers with zero counts and sizes and an alignment of 1.
    ALLOCATOR_PROPERTIES request{};
    input->GetAllocatorRequirements(&request);  // optional for the input pin
    if (request.cbAlign == 0) request.cbAlign = 1;
    HRESULT hr = SizeBuffers(allocator, &request);
    if (FAILED(hr)) return hr;
    // FALSE tells the peer that the samples are not read-only. This comes after SizeBuffers, so
    // the peer hears of the allocator once its properties are set.
    return input->NotifyAllocator(allocator, FALSE);
}

HRESULT OutputPin::OnConnected(IPin* receivingPin) {
    if (!receivingPin) return E_POINTER;
    ComPtr<IMemInputPin> input;
    HRESULT hr = receivingPin->QueryInterface(IID_IMemInputPin, input.PutVoid());
    if (FAILED(hr) || !input) return FAILED(hr) ? hr : E_NOINTERFACE;

    ComPtr<IMemAllocator> allocator;
    hr = input->GetAllocator(allocator.Put());
    if (SUCCEEDED(hr) && allocator) hr = NegotiateWith(input.Get(), allocator.Get());
    else if (SUCCEEDED(hr)) hr = E_NOINTERFACE;

    // Reached when the peer has no allocator to give, and also when SizeBuffers or NotifyAllocator
    // failed with the one it gave.
    if (FAILED(hr)) {
        // The downstream allocator would not do: offer one of our own.
        allocator.Reset();
        hr = CreateInstance(CLSID_MemoryAllocator, IID_IMemAllocator, allocator);
        if (FAILED(hr)) return hr;
        hr = NegotiateWith(input.Get(), allocator.Get());
        if (FAILED(hr)) return hr;
    }

    // On a connection made while the filter is active, no activation follows to commit the
    // allocator. It is published to the streaming thread only after the commit, so that thread
    // does not pick up an uncommitted one.
    if (!filter_->IsStopped()) {
        hr = allocator->Commit();
        if (FAILED(hr)) return hr;
    }
    ScopedLock<CriticalSection> swap(deliveryLock_);
    allocator_ = allocator;
    return S_OK;
}

HRESULT OutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                     DWORD flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    ComPtr<IMemAllocator> allocator;
    {
        ScopedLock<CriticalSection> swap(deliveryLock_);
        allocator = allocator_;
    }
    if (!allocator) return E_NOINTERFACE;
    // May block until a sample is free. The local reference keeps the allocator alive meanwhile,
    // even if a disconnect drops the member.
    return allocator->GetBuffer(sample, start, stop, flags);
}

HRESULT OutputPin::Deliver(IMediaSample* sample) {
    ComPtr<IMemInputPin> input;
    {
        ScopedLock<CriticalSection> swap(deliveryLock_);
        input = input_;
    }
    if (!input) return VFW_E_NOT_CONNECTED;
    // The call runs on a local reference with no lock of this pin held, so DeliverBeginFlush can
    // still reach the peer while Receive blocks.
    return input->Receive(sample);
}

ComPtr<IMemAllocator> OutputPin::DeliveryAllocator() const {
    ScopedLock<CriticalSection> swap(deliveryLock_);
    return allocator_;
}

ComPtr<IPin> OutputPin::DownstreamPin() const {
    ScopedLock<CriticalSection> swap(deliveryLock_);
    return connected_;
}

HRESULT OutputPin::DeliverEndOfStream() {
    ComPtr<IPin> pin = DownstreamPin();
    if (!pin) return VFW_E_NOT_CONNECTED;
    return pin->EndOfStream();
}

HRESULT OutputPin::DeliverBeginFlush() {
    ComPtr<IPin> pin = DownstreamPin();
    if (!pin) return VFW_E_NOT_CONNECTED;
    return pin->BeginFlush();
}

HRESULT OutputPin::DeliverEndFlush() {
    ComPtr<IPin> pin = DownstreamPin();
    if (!pin) return VFW_E_NOT_CONNECTED;
    return pin->EndFlush();
}

}  // namespace kit
