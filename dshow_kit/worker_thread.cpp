#include "worker_thread.h"

#include <objbase.h>

#include "handle.h"
#include "module_state.h"

namespace kit {

WorkerThread::WorkerThread() = default;

WorkerThread::~WorkerThread() {
    const bool self = IsWorkerThread();
    if (HANDLE h = TakeThreadHandle()) {
        if (!self) WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
}

DWORD WINAPI WorkerThread::ThreadProc(void* self) {
    // Taken before WorkerMain, which may delete the object on its way out.
    const HMODULE module = static_cast<WorkerThread*>(self)->module_;
    const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE);
    const DWORD exitCode = static_cast<WorkerThread*>(self)->WorkerMain();
    if (SUCCEEDED(co)) CoUninitialize();
    InterlockedDecrement(&ModuleState::workerThreads);
    // The module's code runs until the thread is out of it.
    if (module) FreeLibraryAndExitThread(module, exitCode);
    return exitCode;
}

bool WorkerThread::Create() {
    ScopedLock<CriticalSection> hold(sendLock_);
    ScopedLock<CriticalSection> handle(handleLock_);
    if (thread_) return false;
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&WorkerThread::ThreadProc), &module);
    InterlockedIncrement(&ModuleState::workerThreads);
    DWORD id = 0;
    // Started suspended so that the id is recorded before the thread can ask
    // whether it is the worker.
    HANDLE h = CreateThread(nullptr, 0, &WorkerThread::ThreadProc, this, CREATE_SUSPENDED, &id);
    if (!h) {
        InterlockedDecrement(&ModuleState::workerThreads);
        if (module) FreeLibrary(module);
        return false;
    }
    module_ = module;
    thread_ = h;
    threadId_ = id;
    ResumeThread(h);
    return true;
}

HANDLE WorkerThread::DuplicateThreadHandle() const {
    ScopedLock<CriticalSection> hold(handleLock_);
    if (!thread_) return nullptr;
    HANDLE copy = nullptr;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, thread_, process, &copy, SYNCHRONIZE, FALSE, 0)) return nullptr;
    return copy;
}

HRESULT WorkerThread::CallWorker(DWORD request) {
    if (IsWorkerThread()) return HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK);
    ScopedLock<CriticalSection> hold(sendLock_);
    UniqueHandle thread(DuplicateThreadHandle());
    if (!thread) return E_FAIL;
    request_ = request;
    requestPending_.Set();
    // The reply comes first in the list: a worker that replies and then ends
    // (Exit, a failed start) must still deliver its reply.
    HANDLE waits[2] = {replyReady_.Handle(), thread.Get()};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0) return static_cast<HRESULT>(reply_);
    // The thread is gone without answering: withdraw the command.
    requestPending_.Reset();
    return E_FAIL;
}

bool WorkerThread::ThreadExists() const { return thread_ != nullptr; }

bool WorkerThread::ThreadHasEnded() const {
    ScopedLock<CriticalSection> hold(handleLock_);
    return thread_ && WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0;
}

bool WorkerThread::WaitUntilEnded(DWORD milliseconds) const {
    UniqueHandle thread(DuplicateThreadHandle());
    if (!thread) return !ThreadExists();
    return WaitForSingleObject(thread.Get(), milliseconds) == WAIT_OBJECT_0;
}

bool WorkerThread::IsWorkerThread() const {
    ScopedLock<CriticalSection> hold(handleLock_);
    return thread_ && threadId_ == GetCurrentThreadId();
}

HANDLE WorkerThread::TakeThreadHandle() {
    ScopedLock<CriticalSection> hold(handleLock_);
    HANDLE h = thread_;
    thread_ = nullptr;
    threadId_ = 0;
    return h;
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
