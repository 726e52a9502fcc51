#pragma once
// kit::WorkerThread: one thread that runs WorkerMain and takes commands from
// other threads, one at a time, each answered with one reply.
//
// Threads: Create, CallWorker, ThreadExists, ThreadHasEnded, WaitUntilEnded
// and TakeThreadHandle run on controlling threads, possibly several at once
// (sends are serialised by an internal lock, and the handle is only used
// under a second one, so that one thread's close never pulls it from under
// another's wait; no outside lock is expected, and none must be held that the
// worker needs before it can reply). CheckRequest, GetRequest and Reply run
// on the worker thread.
//
// Hand-over: a send stores the code and marks it pending; the command stays
// pending (visible to CheckRequest, returned by GetRequest) until the worker
// replies. Reply clears it and releases the sender. A send also returns when
// the thread ends without replying (E_FAIL), so a worker that has finished
// early never leaves a sender waiting.
//
// The thread runs in the multithreaded apartment (COINIT_DISABLE_OLE1DDE);
// COM is uninitialised at its end if the initialisation succeeded.
//
// Module: a thread may end after every object of the module is gone (one
// that leaves on its own and deletes its owner on the way out). So each
// thread counts itself in ModuleState::workerThreads, which keeps
// DllCanUnloadNow at S_FALSE, and holds a reference to the module that it
// drops only as it exits (FreeLibraryAndExitThread), so that the code it
// still runs stays mapped.
#include <windows.h>

#include "critical_section.h"
#include "event.h"

namespace kit {

class WorkerThread {
public:
    WorkerThread();
    // The owner ends the thread first. A handle that is still held is waited
    // for before it is closed, so that a thread never outlives the object it
    // runs on; on the worker thread itself (a worker that deletes its owner
    // as it leaves) the handle is only closed, and WorkerMain must touch
    // nothing of the object afterwards.
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts a new thread running WorkerMain. False when a thread handle is
    // already held or the thread could not be created.
    bool Create();

    // Sends a command and waits for the reply, which is returned. E_FAIL when
    // no thread handle is held, or when the thread ends without replying.
    // A send from the worker thread itself could never be answered: it is
    // refused with HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK).
    HRESULT CallWorker(DWORD request);

    // True while a thread handle is held (until the owner takes it out).
    bool ThreadExists() const;
    // True when a handle is held and that thread has already ended.
    bool ThreadHasEnded() const;
    // Waits up to `milliseconds` for the held thread to end; true when it has
    // ended or no handle is held. Never call it on the worker thread.
    bool WaitUntilEnded(DWORD milliseconds) const;
    // True on the thread that the last Create started, while its handle is held.
    bool IsWorkerThread() const;
    HANDLE ThreadHandle() const { return thread_; }

    // Takes the handle out so that it is waited for and closed exactly once;
    // null when none is held. The caller owns the handle then.
    HANDLE TakeThreadHandle();

protected:
    // The thread's procedure; its result is the thread's exit code.
    virtual DWORD WorkerMain() = 0;

    // Worker side. True and the code when a command is pending; does not wait
    // and leaves the command pending.
    bool CheckRequest(DWORD* request) const;
    // Waits for a command and returns its code; it stays pending until Reply.
    DWORD GetRequest();
    // Answers the pending command and releases its sender.
    void Reply(DWORD result);
    // Signalled while a command is pending: for a worker that waits on other
    // things as well (manual reset; the worker never resets it itself).
    HANDLE RequestPendingHandle() const { return requestPending_.Handle(); }

private:
    static DWORD WINAPI ThreadProc(void* self);
    // A handle of its own to the thread, for a wait that another thread's
    // TakeThreadHandle and close must not invalidate; null without a thread.
    HANDLE DuplicateThreadHandle() const;

    HANDLE volatile thread_ = nullptr;
    HMODULE module_ = nullptr;  // the thread's own reference, handed over at its start
    volatile DWORD threadId_ = 0;
    mutable CriticalSection handleLock_;  // guards thread_ and threadId_; never held while waiting
    CriticalSection sendLock_;  // serialises senders
    Event requestPending_{true};  // manual reset: set by a send, reset by Reply
    Event replyReady_{false};  // auto reset: set by Reply
    volatile DWORD request_ = 0;
    volatile DWORD reply_ = 0;
};

}  // namespace kit
