#pragma once
// kit::OutputPin: an output pin that delivers media samples through the
// downstream pin's IMemInputPin, with the allocator negotiated at connection.
//
// Identity: the pin answers QueryInterface for its own interfaces; AddRef and
// Release go to the owning filter, so a reference to the pin keeps the filter
// (and with it the pin) alive. The pin has no count of its own and counts as
// a live object of the module.
//
// Threads and locks:
//  - The graph's control thread calls the IPin methods; Connect, Disconnect
//    and the hooks they call (VerifyType, TypeAtPosition, OnConnected,
//    SizeBuffers, OnConnectionBroken) run under the pin lock, which is the
//    lock the creator hands over (the filter's state lock).
//  - OnActivate and OnDeactivate are called by the base filter with that lock
//    held, on Pause from Stop and on Stop.
//  - GetDeliveryBuffer, Deliver and DeliverEndOfStream run on the streaming
//    thread without the pin lock: a buffer request may block until downstream
//    frees a sample, which it may only do after a state change that needs the
//    pin lock. They hold an internal lock only while they take a reference to
//    the allocator or the downstream pin.
#include <windows.h>
#include <strmif.h>
#include <vfwmsgs.h>

#include "com_object.h"
#include "com_ptr.h"
#include "critical_section.h"
#include "media_type.h"

namespace kit {

class BaseFilter;

class OutputPin : public IPin, public IQualityControl, public LiveObject {
public:
    // `result` may be null; the pin has no failures of its own to store, and
    // like every constructor here it would store only failures, never S_OK.
    // `name` is copied.
    OutputPin(BaseFilter* filter, CriticalSection* lock, HRESULT* result, const wchar_t* name);
    virtual ~OutputPin();
    OutputPin(const OutputPin&) = delete;
    OutputPin& operator=(const OutputPin&) = delete;

    // IUnknown: IPin, IQualityControl and IUnknown from the pin; counts go to the filter.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IPin
    // VFW_E_INVALID_DIRECTION unless the receiving pin is an input pin.
    // Tries a fully specified type directly; otherwise this pin's types
    // (TypeAtPosition) and then the receiving pin's types that match the
    // partial type (GUID_NULL major type, subtype or format type are
    // wildcards; partial candidates are skipped). VFW_E_NOT_STOPPED while the
    // filter runs, unless the pin supports reconnection while active.
    HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override;
    // The pin name in task memory.
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* mt) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IQualityControl: a source has nobody upstream to pass quality messages to.
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* self, Quality q) override;
    HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* sink) override;

    // --- Hooks (pin lock held) ---
    // Activation: commits the allocator. VFW_E_NO_ALLOCATOR without one.
    virtual HRESULT OnActivate();
    // Deactivation: decommits the allocator, so pending and later buffer
    // requests fail.
    virtual HRESULT OnDeactivate();
    // Whether the pin accepts a media type: S_OK or a failure.
    virtual HRESULT VerifyType(const MediaType* mt) = 0;
    // Break connection: decommits and releases the allocator and releases the
    // downstream pin. Also called when a connection attempt fails.
    virtual HRESULT OnConnectionBroken();
    // The pin's media type at a position: S_OK, VFW_S_NO_MORE_ITEMS past the
    // end, or a failure. Drives EnumMediaTypes and the tries in Connect.
    virtual HRESULT TypeAtPosition(int position, MediaType* mt);
    // Connection completion, after the receiving pin accepted the type:
    // negotiates the allocator (the receiving pin's, else a memory allocator
    // of our own) through SizeBuffers and NotifyAllocator, and commits it when
    // the filter is not stopped. A failure undoes the connection.
    virtual HRESULT OnConnected(IPin* receivingPin);
    // Buffer-size decision: `request` holds the downstream requirements
    // (alignment at least 1); call allocator->SetProperties and check the result.
    virtual HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    // Whether Connect and Disconnect are allowed now although the filter is
    // not stopped; asked on each call, with the pin lock held.
    virtual bool CanReconnectWhileActive() { return false; }

    // --- Delivery (streaming thread) ---
    HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                              DWORD flags);
    // IMemInputPin::Receive of the downstream pin; VFW_E_NOT_CONNECTED without one.
    HRESULT Deliver(IMediaSample* sample);
    HRESULT DeliverEndOfStream();
    // IPin::BeginFlush and EndFlush of the downstream pin: a flushing
    // downstream lets go of a sample it holds and refuses new ones, which
    // frees a streaming thread blocked in Deliver. Any thread.
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();

    // --- State ---
    bool IsConnected() const { return static_cast<bool>(connected_); }
    // The agreed type while connected (empty otherwise). Pin lock or streaming thread.
    const MediaType& ConnectionType() const { return connectionType_; }
    IPin* ConnectedPin() const { return connected_.Get(); }
    IMemAllocator* Allocator() const { return allocator_.Get(); }
    // A reference to the allocator, taken under the delivery lock: the
    // streaming thread holds it while a sample of it is out, so that a
    // disconnection meanwhile cannot free what the sample goes back to.
    ComPtr<IMemAllocator> DeliveryAllocator() const;
    BaseFilter* Filter() const { return filter_; }
    CriticalSection* PinLock() const { return lock_; }
    const wchar_t* PinName() const { return name_; }
    // The run-time-error mark: set when streaming ended on an error, cleared
    // on the next activation.
    void SetRuntimeError() { runtimeError_ = true; }
    bool HasRuntimeError() const { return runtimeError_; }

protected:
    // Runs one connection attempt with one fully specified type.
    HRESULT AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE* mt);
    HRESULT TryTypes(IPin* receivePin, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types);
    HRESULT TryOwnTypes(IPin* receivePin, const AM_MEDIA_TYPE* partial);
    HRESULT NegotiateWith(IMemInputPin* input, IMemAllocator* allocator);
    // A reference to the downstream pin, taken under the delivery lock.
    ComPtr<IPin> DownstreamPin() const;

private:
    BaseFilter* const filter_;
    CriticalSection* const lock_;
    wchar_t* name_ = nullptr;
    ComPtr<IPin> connected_;
    ComPtr<IMemInputPin> input_;
    ComPtr<IMemAllocator> allocator_;
    MediaType connectionType_;
    mutable CriticalSection deliveryLock_;  // guards the two pointer swaps against the streaming thread
    IQualityControl* qualitySink_ = nullptr;  // no reference, as the interface prescribes
    volatile bool runtimeError_ = false;
};

}  // namespace kit
