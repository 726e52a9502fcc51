#pragma once
// SourceStreamCore: the framework of one output stream of a push-style
// source: an output pin that owns a worker thread, which fills media samples
// and sends them downstream for as long as the filter is paused or running.
// A concrete stream supplies the media type (ProposeMediaType), the buffer
// sizes (SizeBuffers) and the filling of one sample (FillSample).
//
// Threads: the graph's control thread calls OnActivate, VerifyType,
// TypeAtPosition and OnConnectionBroken with `filterLock` held (the kit holds
// it around activation, connection and disconnection) and, through the
// filter's Stop, StopWorker without any of the filter's locks. The worker
// thread runs WorkerMain, DeliveryLoop, FillSample and AbortWithError; it may
// take `filterLock` and its own stream lock, never `streamsLock`.
//
// A worker that is stopped on its own thread (a host that stops the graph,
// or drops its last reference, from a downstream callback) cannot be waited
// for there: LeaveFromWorkerThread tells it to leave as soon as the delivery
// it is inside returns, and it ends by itself (deleting the filter on its way
// out when the filter's last release has been handed to it). It holds its
// own references to what it still uses of the connection (the downstream
// pin, the allocator, its sample), so the graph may disconnect, and release,
// the stopped filter at once: the last release then hands the filter's
// deletion to it, and Stop waits only briefly (kStopWait) and says whether it
// has left. A start (Pause) waits for it, bounded by kLeavingWorkerWait, so
// that no second worker runs beside it.
#include <windows.h>
#include <strmif.h>

#include <atomic>
#include <optional>

#include "dynamic_output_pin.h"
#include "media_type.h"
#include "worker_thread.h"

class SourceFilterCore;

// The commands the worker thread understands; each is answered with one reply.
enum class WorkerCommand : DWORD {
    Init = 0,  // run the start hook and begin accepting commands
    Pause = 1,  // start (or keep) delivering samples
    Run = 2,  // same as Pause
    Stop = 3,  // stop delivering, stay alive
    Exit = 4,  // end the thread
};

class SourceStreamCore : public kit::WorkerThread, public kit::DynamicOutputPin {
public:
    // Registers with the filter; stores E_OUTOFMEMORY through `result` when
    // that fails and writes nothing otherwise.
    SourceStreamCore(HRESULT* result, SourceFilterCore* filter, const wchar_t* pinName);
    // Unregisters. The worker must already have been stopped.
    ~SourceStreamCore() override;

    // --- Worker thread side ---
    DWORD WorkerMain() override;
    virtual HRESULT FillSample(IMediaSample* sample) = 0;
    virtual HRESULT OnWorkerStart();
    virtual HRESULT OnWorkerStop();
    virtual HRESULT OnDeliveryStart();
    virtual HRESULT DeliveryLoop();
    // Before each pass, holding nothing: a stream that paces its own delivery
    // waits here until its next sample is due. False: nothing is due (a
    // command or a stop woke it), so the pass is skipped. True here.
    virtual bool AwaitDelivery();
    // Writes the one type the stream offers; E_UNEXPECTED here.
    virtual HRESULT ProposeMediaType(kit::MediaType* mt);

    // --- Pin side (filterLock held by the caller or taken here) ---
    // StartDelivery on a connected pin when the filter leaves the stopped state.
    HRESULT OnActivate() override;
    // The kit's activation, a new worker, Init and Pause; filterLock held.
    // E_FAIL while a live worker of an earlier activation is still there;
    // a worker that ended early (failed start) is closed first.
    virtual HRESULT StartDelivery();
    // While the filter is active: a connection that completes with no worker
    // starts delivery; a disconnection ends the worker first, unless it is
    // the dynamic reconnection (the worker's own pass, or a client that has
    // blocked the flow), after which the same worker goes on.
    HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT VerifyType(const kit::MediaType* candidate) override;
    HRESULT OnConnectionBroken() override;
    HRESULT TypeAtPosition(int position, kit::MediaType* mt) override;
    // The one-based position in the owning filter, as text in task memory.
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;

    // While active, the connection may change when no worker runs on it, or
    // through the dynamic reconnection.
    bool CanReconnectWhileActive() override;

    // --- Control ---
    // Stop, then Exit, then CloseWorker. A worker whose thread already ended
    // (its start hook failed) is only closed, with S_OK; one that is leaving
    // on its own is waited for up to kStopWait (AwaitLeavingWorker; S_FALSE
    // while it is still leaving, handle kept). A worker held in
    // Deliver by downstream (a paused renderer) is freed by flushing
    // downstream until it has answered. Called on the worker thread itself it
    // waits for nothing and fails with HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK).
    // Call it without `filterLock` and `streamsLock`: the worker may need the
    // first, and other callers the second, while it waits.
    HRESULT StopWorker();
    // Takes the thread handle out atomically; waits for the thread and closes it.
    void CloseWorker();
    // Worker thread, from the filter's Stop: stop delivering and end the
    // thread once the current delivery returns. Waits for nothing.
    void LeaveFromWorkerThread();
    // Control threads: waits up to `milliseconds` for a worker that is
    // leaving on its own (flushing downstream while a delivery holds it) and
    // closes its handle. False when it is still running after that; true
    // otherwise, and at once on the worker thread itself.
    bool AwaitLeavingWorker(DWORD milliseconds = kLeavingWorkerWait);
    // A worker told to leave has not yet passed its last use of the stream.
    bool StillLeaving() const {
        const LONG state = leaveState;
        return state == Leaving || state == LeavingWithOwner;
    }
    // Last release: hands the deletion of the owning filter to a worker that
    // is still leaving. True when it took it; it deletes the filter as it ends.
    bool HandOwnerToLeavingWorker();
    static constexpr DWORD kLeavingWorkerWait = 5000;
    // How long Stop gives a leaving worker that downstream holds (a flush
    // frees it at once); one that a host's callback holds leaves later, on
    // its own.
    static constexpr DWORD kStopWait = 100;
    bool WorkerExists() const { return ThreadExists(); }
    // Any thread: the delivery loop reconnects the pin before its next buffer.
    void RequestReconnect() { reconnectRequested = true; }
    // Worker thread: run-time-error mark, end-of-stream, EC_ERRORABORT(error, 0).
    void AbortWithError(HRESULT error);

    SourceFilterCore* OwnerFilter() const { return ownerFilter; }

protected:
    HRESULT SendCommand(WorkerCommand command) { return CallWorker(static_cast<DWORD>(command)); }
    // One pass of the delivery loop, between the start and the end of using
    // the pin: a buffer got, filled and delivered. Nothing to go on with the
    // loop; otherwise the loop's result. Worker thread.
    [[nodiscard]] std::optional<HRESULT> DeliverOnePass(bool& formatChanged);
    // Closes the handle of a worker thread that has already ended; true if it did.
    bool ReapEndedWorker();
    bool IsLeaving() const { return leaveState.load() != Attached; }
    // Worker thread, at the end of a worker that was told to leave: the stop
    // hook, then the filter's deletion if it was handed over; the thread's
    // exit code. Nothing of the stream is touched afterwards.
    DWORD Leave();

    SourceFilterCore* const ownerFilter;
    std::atomic<bool> reconnectRequested{false};
    // StopWorker's and the delivery loop's hand-shake (both sequentially
    // consistent): either the loop sees `stopping` before it delivers and
    // does not, or StopWorker sees `delivering` and flushes downstream.
    std::atomic<bool> stopping{false};
    std::atomic<bool> delivering{false};
    // How far the worker of this activation is in leaving on its own:
    // Leaving after LeaveFromWorkerThread, LeavingWithOwner once the filter's
    // deletion is handed over (worker thread or last release), Left once the
    // worker has passed its last use of the stream. Attached again with the
    // next worker.
    enum : LONG { Attached, Leaving, LeavingWithOwner, Left };
    std::atomic<LONG> leaveState{Attached};
    // Set when the worker of the last activation failed its Init; that thread
    // ends on its own. Control thread only, under filterLock.
    bool startFailed = false;
};
