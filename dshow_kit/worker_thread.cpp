#include "worker_thread.h"

#include <objbase.h>

namespace kit {

WorkerThread::WorkerThread() = default;

WorkerThread::~WorkerThread() {
    if (HANDLE h = InterlockedExchangePointer(const_cast<PVOID volatile*>(&thread_), nullptr)) CloseHandle(h);
}

DWORD WINAPI WorkerThread::ThreadProc(void* self) {
    const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE);
    const DWORD exitCode = static_cast<WorkerThread*>(self)->WorkerMain();
    if (SUCCEEDED(co)) CoUninitialize();
    return exitCode;
}

bool WorkerThread::Create() {
    ScopedLock<CriticalSection> hold(sendLock_);
    if (thread_) return false;
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, &WorkerThread::ThreadProc, this, 0, &id);
    if (!h) return false;
    thread_ = h;
    return true;
}

HRESULT WorkerThread::CallWorker(DWORD request) {
    ScopedLock<CriticalSection> hold(sendLock_);
    HANDLE thread = thread_;
    if (!thread) return E_FAIL;
    request_ = request;
    requestPending_.Set();
    // The reply comes first in the list: a worker that replies and then ends
    // (Exit, a failed start) must still deliver its reply.
    HANDLE waits[2] = {replyReady_.Handle(), thread};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0) return static_cast<HRESULT>(reply_);
    // The thread is gone without answering: withdraw the command.
    requestPending_.Reset();
    return E_FAIL;
}

bool WorkerThread::ThreadExists() const { return thread_ != nullptr; }

bool WorkerThread::ThreadHasEnded() const {
    HANDLE h = thread_;
    return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

bool WorkerThread::CheckRequest(DWORD* request) const {
    if (!requestPending_.IsSet()) return false;
    if (request) *request = request_;
    return true;
}

DWORD WorkerThread::GetRequest() {
    requestPending_.Wait(INFINITE);
    return request_;
}

void WorkerThread::Reply(DWORD result) {
    reply_ = result;
    // Cleared before the sender is released, so that the sender's next
    // command cannot be wiped out by this reply.
    requestPending_.Reset();
    replyReady_.Set();
}

}  // namespace kit
