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
// filter's Stop, StopWorker with `streamsLock` held instead. The worker thread
// runs WorkerMain, DeliveryLoop, FillSample and AbortWithError; it may take
// `filterLock` and its own stream lock, never `streamsLock`.
#include <windows.h>
#include <strmif.h>

#include <atomic>

#include "dynamic_output_pin.h"
#include "media_type.h"
#include "worker_thread.h"

class SourceFilterCore;

// The commands the worker thread understands; each is answered with one reply.
enum class WorkerCommand : DWORD {
    Init = 0,   // run the start hook and begin accepting commands
    Pause = 1,  // start (or keep) delivering samples
    Run = 2,    // same as Pause
    Stop = 3,   // stop delivering, stay alive
    Exit = 4,   // end the thread
};

class SourceStreamCore : public kit::WorkerThread, public kit::DynamicOutputPin {
public:
    // Registers with the filter; stores E_OUTOFMEMORY through `result` when
    // that fails and writes nothing otherwise.
    SourceStreamCore(const char* objectName, HRESULT* result, SourceFilterCore* filter, const wchar_t* pinName);
    // Unregisters. The worker must already have been stopped.
    ~SourceStreamCore() override;

    // --- Worker thread side ---
    DWORD WorkerMain() override;
    virtual HRESULT FillSample(IMediaSample* sample) = 0;
    virtual HRESULT OnWorkerStart();
    virtual HRESULT OnWorkerStop();
    virtual HRESULT OnDeliveryStart();
    virtual HRESULT DeliveryLoop();
    // Writes the one type the stream offers; E_UNEXPECTED here.
    virtual HRESULT ProposeMediaType(kit::MediaType* mt);

    // --- Pin side (filterLock held by the caller or taken here) ---
    // E_FAIL while a live worker of an earlier activation is still there;
    // a worker that ended early (failed start) is closed first.
    HRESULT OnActivate() override;
    HRESULT VerifyType(const kit::MediaType* candidate) override;
    HRESULT OnConnectionBroken() override;
    HRESULT TypeAtPosition(int position, kit::MediaType* mt) override;
    // The one-based position in the owning filter, as text in task memory.
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;

    // --- Control ---
    // Stop, then Exit, then CloseWorker. A worker whose thread already ended
    // (its start hook failed) is only closed, with S_OK.
    HRESULT StopWorker();
    // Takes the thread handle out atomically; waits for the thread and closes it.
    void CloseWorker();
    bool WorkerExists() const { return ThreadExists(); }
    // Any thread: the delivery loop reconnects the pin before its next buffer.
    void RequestReconnect() { reconnectRequested = true; }
    // Worker thread: run-time-error mark, end-of-stream, EC_ERRORABORT(error, 0).
    void AbortWithError(HRESULT error);

    SourceFilterCore* OwnerFilter() const { return ownerFilter; }

protected:
    HRESULT SendCommand(WorkerCommand command) { return CallWorker(static_cast<DWORD>(command)); }
    // Closes the handle of a worker thread that has already ended; true if it did.
    bool ReapEndedWorker();

    SourceFilterCore* const ownerFilter;
    std::atomic<bool> reconnectRequested{false};
    // Set when the worker of the last activation failed its Init; that thread
    // ends on its own. Control thread only, under filterLock.
    bool startFailed = false;
};
