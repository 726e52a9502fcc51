#include "source_stream_core.h"

#include <evcode.h>

#include <cassert>

#include "com_ptr.h"
#include "handle.h"
#include "source_filter_core.h"

SourceStreamCore::SourceStreamCore(HRESULT* result, SourceFilterCore* filter, const wchar_t* pinName)
    : kit::WorkerThread(),
      kit::DynamicOutputPin(filter, &filter->filterLock, result, pinName),
      ownerFilter(filter) {
    const HRESULT hr = ownerFilter->AddStream(this);
    if (FAILED(hr) && result) *result = hr;
}

SourceStreamCore::~SourceStreamCore() { ownerFilter->RemoveStream(this); }

// ---------------------------------------------------------------- worker side

DWORD SourceStreamCore::WorkerMain() {
    while (GetRequest() != static_cast<DWORD>(WorkerCommand::Init)) Reply(static_cast<DWORD>(E_UNEXPECTED));

    const HRESULT started = OnWorkerStart();
    if (FAILED(started)) {
        OnWorkerStop();
        Reply(static_cast<DWORD>(started));
        return 1;
    }
    Reply(S_OK);

    for (;;) {
        switch (static_cast<WorkerCommand>(GetRequest())) {
            case WorkerCommand::Pause:
            case WorkerCommand::Run:
                Reply(S_OK);
                DeliveryLoop();
                if (IsLeaving()) return Leave();
                break;
            case WorkerCommand::Stop: Reply(S_OK); break;
            case WorkerCommand::Exit: Reply(S_OK); return FAILED(OnWorkerStop()) ? 1 : 0;
            default: Reply(static_cast<DWORD>(E_NOTIMPL)); break;
        }
    }
}

HRESULT SourceStreamCore::OnWorkerStart() { return S_OK; }
HRESULT SourceStreamCore::OnWorkerStop() { return S_OK; }
HRESULT SourceStreamCore::OnDeliveryStart() { return S_OK; }
bool SourceStreamCore::AwaitDelivery() { return true; }
HRESULT SourceStreamCore::ProposeMediaType(kit::MediaType*) { return E_UNEXPECTED; }

namespace {

// One pass's use of the output pin: begun on construction, ended when the
// pass leaves its scope, whichever way it leaves. Worker thread.
class PinInUse {
public:
    explicit PinInUse(kit::DynamicOutputPin& pin)
        : pin_(pin),
          started_(pin.StartUsingOutputPin()) {}
    ~PinInUse() {
        if (SUCCEEDED(started_)) pin_.StopUsingOutputPin();
    }
    PinInUse(const PinInUse&) = delete;
    PinInUse& operator=(const PinInUse&) = delete;

    HRESULT Started() const { return started_; }

private:
    kit::DynamicOutputPin& pin_;
    const HRESULT started_;
};

}  // namespace

std::optional<HRESULT> SourceStreamCore::DeliverOnePass(bool& formatChanged) {
    assert(IsWorkerThread());
    if (!AwaitDelivery()) return std::nullopt;
    PinInUse pin(*this);
    if (FAILED(pin.Started())) {
        AbortWithError(pin.Started());
        return pin.Started();
    }
    if (reconnectRequested) {
        const HRESULT hr = DynamicReconnect(nullptr);
        reconnectRequested = false;
        if (FAILED(hr)) {
            AbortWithError(hr);
            return hr;
        }
        formatChanged = true;
    }

    // Declared after the pin's use, so that it is released before the use
    // ends; the allocator before the sample, so that it outlives it. A host
    // may take the graph apart while the sample is downstream (a callback
    // holding this thread): the pass keeps everything it still uses.
    const kit::ComPtr<IMemAllocator> allocator = DeliveryAllocator();
    kit::ComPtr<IMediaSample> sample;
    if (FAILED(GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0)) || !sample) {
        // Decommitted while stopping: idle until told to stop.
        Sleep(1);
        return std::nullopt;
    }
    if (formatChanged) {
        sample->SetDiscontinuity(TRUE);
        formatChanged = false;
    }

    const HRESULT filled = FillSample(sample.Get());
    if (filled == S_FALSE) {
        sample.Reset();
        DeliverEndOfStream();
        return S_OK;
    }
    if (filled != S_OK) {
        sample.Reset();
        AbortWithError(filled);
        return filled;
    }

    delivering = true;
    // Stopping: the sample would only be flushed downstream.
    if (stopping) {
        delivering = false;
        return std::nullopt;
    }
    const HRESULT delivered = Deliver(sample.Get());
    delivering = false;
    // Downstream wants no more (or failed): end quietly.
    if (delivered != S_OK) return S_OK;
    return std::nullopt;
}

HRESULT SourceStreamCore::DeliveryLoop() {
    bool formatChanged = false;
    OnDeliveryStart();
    for (;;) {
        DWORD command = 0;
        while (!CheckRequest(&command)) {
            if (IsLeaving()) return S_FALSE;
            if (const std::optional<HRESULT> end = DeliverOnePass(formatChanged)) return *end;
        }
        // A command from another thread goes unanswered: its sender returns
        // when the thread has ended.
        if (IsLeaving()) return S_FALSE;

        switch (static_cast<WorkerCommand>(command)) {
            case WorkerCommand::Pause:
            case WorkerCommand::Run: Reply(S_OK); break;
            case WorkerCommand::Stop:
                // Left pending: WorkerMain answers it.
                return S_FALSE;
            default: Reply(static_cast<DWORD>(E_UNEXPECTED)); break;
        }
    }
}

void SourceStreamCore::AbortWithError(HRESULT error) {
    assert(IsWorkerThread());
    SetRuntimeError();
    DeliverEndOfStream();
    ownerFilter->NotifyEvent(EC_ERRORABORT, static_cast<LONG_PTR>(error), 0);
}

// ------------------------------------------------------------------- pin side

HRESULT SourceStreamCore::OnActivate() {
    kit::ScopedLock<kit::CriticalSection> hold(ownerFilter->filterLock);
    if (ownerFilter->IsActive()) return S_FALSE;
    if (!IsConnected()) return S_OK;
    return StartDelivery();
}

HRESULT SourceStreamCore::StartDelivery() {
    kit::ScopedLock<kit::CriticalSection> hold(ownerFilter->filterLock);
    // A worker leaving on its own needs none of the filter's locks to end.
    AwaitLeavingWorker();
    if (WorkerExists()) {
        // Only a thread that is over (or ending: its start failed, it replied
        // and returns) may be closed here. A live one, left by a Pause that
        // failed on another pin, needs the filter's Stop; commanding it with
        // filterLock held could wait for a fill that waits for this lock. One
        // still leaving (past the bound, or this is its own thread) stays.
        if (!startFailed && !ThreadHasEnded()) return E_FAIL;
        CloseWorker();
    }
    HRESULT hr = kit::DynamicOutputPin::OnActivate();
    if (FAILED(hr)) return hr;
    stopping = false;
    leaveState = Attached;
    if (!Create()) return E_FAIL;
    startFailed = false;
    hr = SendCommand(WorkerCommand::Init);
    if (FAILED(hr)) {
        // The worker answers a failed Init (or no answer at all) by ending.
        startFailed = true;
        return hr;
    }
    return SendCommand(WorkerCommand::Pause);
}

HRESULT STDMETHODCALLTYPE SourceStreamCore::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
    // A worker leaving on its own touches the connection no more: a stopped
    // filter connects at once (a start waits for that worker). One that has
    // ended is closed here.
    ReapEndedWorker();
    kit::ScopedLock<kit::CriticalSection> hold(ownerFilter->filterLock);
    const HRESULT hr = kit::DynamicOutputPin::Connect(receivePin, mt);
    if (FAILED(hr) || ownerFilter->IsStopped() || WorkerExists()) return hr;
    // Completed while active with nothing delivering: start as a Pause would.
    // A start that fails leaves the connection standing.
    const HRESULT started = StartDelivery();
    return FAILED(started) ? started : hr;
}

HRESULT STDMETHODCALLTYPE SourceStreamCore::Disconnect() {
    // A worker leaving on its own holds its own references to the downstream
    // pin, the allocator and its sample: the graph may take the connection
    // apart at once (removing the filter while a host's callback holds that
    // worker must not wait for the callback). One that has ended is closed.
    ReapEndedWorker();
    if (WorkerExists() && !IsLeaving() && !ownerFilter->IsStopped() &&
        !kit::DynamicOutputPin::CanReconnectWhileActive()) {
        // Without filterLock, which the worker may need to finish its fill.
        // Decommitted first, so that a worker waiting for a buffer gets none.
        kit::ComPtr<IMemAllocator> allocator;
        {
            kit::ScopedLock<kit::CriticalSection> hold(ownerFilter->filterLock);
            allocator = kit::ComPtr<IMemAllocator>(Allocator());
        }
        if (allocator) allocator->Decommit();
        StopWorker();
    }
    return kit::DynamicOutputPin::Disconnect();
}

HRESULT SourceStreamCore::VerifyType(const kit::MediaType* candidate) {
    if (!candidate) return E_POINTER;
    bool equal = false;
    {
        kit::ScopedLock<kit::CriticalSection> hold(ownerFilter->filterLock);
        kit::MediaType proposed;
        ProposeMediaType(&proposed);
        equal = proposed.SameTypeAndFormat(*candidate);
    }
    return equal ? S_OK : E_FAIL;
}

HRESULT SourceStreamCore::TypeAtPosition(int position, kit::MediaType* mt) {
    kit::ScopedLock<kit::CriticalSection> hold(ownerFilter->filterLock);
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return ProposeMediaType(mt);
}

bool SourceStreamCore::CanReconnectWhileActive() {
    return !WorkerExists() || kit::DynamicOutputPin::CanReconnectWhileActive();
}

HRESULT SourceStreamCore::OnConnectionBroken() {
    const HRESULT hr = kit::DynamicOutputPin::OnConnectionBroken();
    if (FAILED(hr)) return hr;
    reconnectRequested = false;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SourceStreamCore::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    const int number = ownerFilter->FindStreamNumber(static_cast<IPin*>(this)) + 1;
    if (number < 1) return VFW_E_NOT_FOUND;

    wchar_t digits[12];
    int length = 0;
    for (int n = number; n > 0; n /= 10) digits[length++] = static_cast<wchar_t>(L'0' + n % 10);
    // 8 bytes hold up to three digits; larger numbers get the room they need
    // rather than overrunning the block.
    const size_t bytes = (static_cast<size_t>(length) + 1) * sizeof(wchar_t);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes < 8 ? 8 : bytes));
    if (!*id) return E_OUTOFMEMORY;
    for (int i = 0; i < length; ++i) (*id)[i] = digits[length - 1 - i];
    (*id)[length] = L'\0';
    return S_OK;
}

// -------------------------------------------------------------------- control

bool SourceStreamCore::ReapEndedWorker() {
    if (!ThreadHasEnded()) return false;
    CloseWorker();
    return true;
}

HRESULT SourceStreamCore::StopWorker() {
    if (IsWorkerThread()) return HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK);
    // The worker may need filterLock to finish its fill while this waits.
    assert(!ownerFilter->filterLock.IsHeldByCurrentThread());
    if (ReapEndedWorker()) return S_OK;
    if (IsLeaving()) return AwaitLeavingWorker(kStopWait) ? S_OK : S_FALSE;
    stopping = true;
    const bool flush = delivering;
    if (flush) DeliverBeginFlush();
    HRESULT hr = SendCommand(WorkerCommand::Stop);
    // Only once the worker has left the delivery loop: no sample can follow.
    if (flush) DeliverEndFlush();
    if (FAILED(hr)) return ReapEndedWorker() ? S_OK : hr;
    hr = SendCommand(WorkerCommand::Exit);
    if (FAILED(hr)) return ReapEndedWorker() ? S_OK : hr;
    CloseWorker();
    return S_OK;
}

void SourceStreamCore::CloseWorker() {
    kit::UniqueHandle thread(TakeThreadHandle());
    if (thread) WaitForSingleObject(thread.Get(), INFINITE);
}

void SourceStreamCore::LeaveFromWorkerThread() {
    assert(IsWorkerThread());
    stopping = true;
    LONG attached = Attached;
    leaveState.compare_exchange_strong(attached, Leaving);
}

bool SourceStreamCore::AwaitLeavingWorker(DWORD milliseconds) {
    if (!IsLeaving() || !WorkerExists() || IsWorkerThread()) return true;
    // Downstream lets go of a sample it holds, so the delivery returns.
    const bool flush = delivering;
    if (flush) DeliverBeginFlush();
    const bool ended = WaitUntilEnded(milliseconds);
    if (flush) DeliverEndFlush();
    if (!ended) return false;
    CloseWorker();
    return true;
}

bool SourceStreamCore::HandOwnerToLeavingWorker() {
    LONG leaving = Leaving;
    return WorkerExists() && leaveState.compare_exchange_strong(leaving, LeavingWithOwner);
}

DWORD SourceStreamCore::Leave() {
    assert(IsWorkerThread());
    const DWORD exitCode = FAILED(OnWorkerStop()) ? 1 : 0;
    SourceFilterCore* const filter = ownerFilter;
    // After this exchange the stream may be deleted by another thread's last
    // release, unless the deletion was handed to this one.
    if (leaveState.exchange(Left) == LeavingWithOwner) delete filter;
    return exitCode;
}
