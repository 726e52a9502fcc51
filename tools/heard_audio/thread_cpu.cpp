/*
 * Takes the kernel plus user time of this process's threads at two moments and charges each
 * thread's difference to a group. The constructor remembers the thread ids that already exist,
 * Begin stores a first snapshot, and End takes a second one, adds the samples left by ThreadEnds
 * and sums per group. Grouping happens only in End, so host ids and the filter module must be set
 * before it. Text reads what End computed. Only the host ids and the ended threads' samples are
 * guarded by the mutex; the rest belongs to the owner's thread.
 */
#include "thread_cpu.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "handle.h"
#include "process_cpu.h"

namespace heard {

namespace {

double FileTimeSeconds(const FILETIME& t) {
    // A FILETIME counts 100 ns units in two 32-bit halves; joined, 10,000,000 units make 1 s.
    return double((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

std::vector<DWORD> ThreadIds() {
    std::vector<DWORD> ids;
    // A thread snapshot spans the whole system whatever process id is passed, hence the owner
    // check in the loop.
    kit::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return ids;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more; more = Thread32Next(snapshot.Get(), &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.push_back(entry.th32ThreadID);
    return ids;
}

HMODULE ModuleOf(const void* address) {
    HMODULE module = nullptr;
    // The reference count stays unchanged, so no FreeLibrary is owed; for an address outside every
    // loaded module the result stays null.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(address), &module);
    return module;
}

std::string BaseName(HMODULE module) {
    if (!module) return "?";
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    std::string name = path;
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Where the thread began: the routine handed to CreateThread.
const void* StartAddress(HANDLE thread) {
    using Query = NTSTATUS(NTAPI*)(HANDLE, THREADINFOCLASS, PVOID, ULONG, PULONG);
    static const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    void* start = nullptr;
    // A non-zero status yields null, which ModuleOf and BaseName turn into the module name "?".
    if (!query || query(thread, ThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) != 0)
        return nullptr;
    return start;
}

}  // namespace

ThreadCpu::ThreadCpu() {
    for (DWORD id : ThreadIds()) before_.insert(id);
}

void ThreadCpu::AddHostThread(DWORD threadId) {
    std::lock_guard<std::mutex> hold(lock_);
    host_.insert(threadId);
}

void ThreadCpu::SetFilterModule(const void* codeInFilter) { filterModule_ = ModuleOf(codeInFilter); }

bool ThreadCpu::SampleOf(DWORD id, Sample& out) {
    kit::UniqueHandle thread(OpenThread(THREAD_QUERY_INFORMATION, FALSE, id));
    if (!thread) return false;
    // GetThreadTimes needs all four pointers, though only kernel and user time are used.
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread.Get(), &created, &exited, &kernel, &user)) return false;
    const HMODULE module = ModuleOf(StartAddress(thread.Get()));
    out = {FileTimeSeconds(kernel) + FileTimeSeconds(user), BaseName(module), module};
    return true;
}

std::map<DWORD, ThreadCpu::Sample> ThreadCpu::Snapshot() const {
    std::map<DWORD, Sample> samples;
    for (DWORD id : ThreadIds()) {
        Sample s;
        if (SampleOf(id, s)) samples[id] = s;
    }
    return samples;
}

// Must run on the ending thread itself, since it samples the current thread. It stores the total
// since the thread began; End subtracts the part before Begin.
void ThreadCpu::ThreadEnds() {
    Sample s;
    if (!SampleOf(GetCurrentThreadId(), s)) return;
    std::lock_guard<std::mutex> hold(lock_);
    ended_[GetCurrentThreadId()] = s;
}

// The order of the tests decides: a named host thread stays Host even if it starts in the filter's
// module, and a filter thread stays Filter even if it existed before the split.
ThreadCpu::Group ThreadCpu::GroupOf(DWORD id, const Sample& s) const {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (host_.count(id)) return Group::Host;
    }
    if (filterModule_ && s.moduleHandle == filterModule_) return Group::Filter;
    return before_.count(id) ? Group::Other : Group::Renderer;
}

void ThreadCpu::Begin() {
    begin_ = Snapshot();
    processBegin_ = ProcessCpuSeconds();
}

void ThreadCpu::End() {
    std::map<DWORD, Sample> end = Snapshot();
    {
        // Released before the loop below, because GroupOf locks the same non-recursive mutex.
        std::lock_guard<std::mutex> hold(lock_);
        end.insert(ended_.begin(), ended_.end());  // a live thread's own snapshot wins
    }
    processSeconds_ = ProcessCpuSeconds() - processBegin_;
    for (double& s : seconds_) s = 0;
    rendererModules_.clear();
    for (const auto& [id, sample] : end) {
        const auto was = begin_.find(id);
        // A thread missing from the first snapshot counts from 0. One at 0.50 s then and 0.80 s
        // now adds 0.30 s.
        const double used = sample.seconds - (was == begin_.end() ? 0 : was->second.seconds);
        const Group g = GroupOf(id, sample);
        seconds_[int(g)] += used;
        if (g == Group::Renderer) rendererModules_[sample.module] += used;
    }
}

std::string ThreadCpu::Text(double wallSeconds) const {
    // 0.8 s of CPU over 16 s of wall time gives 5 %; a wall time of 0 gives 0 instead of a
    // division by zero.
    auto share = [&](double s) { return wallSeconds > 0 ? s / wallSeconds * 100 : 0; };
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "host %.2f %%, filter %.2f %%, renderer and graph %.2f %%, other %.2f %% of one core "
                  "(the whole process %.2f %%: %.2f s over %.1f s)",
                  share(Seconds(Group::Host)), share(Seconds(Group::Filter)), share(Seconds(Group::Renderer)),
                  share(Seconds(Group::Other)), share(processSeconds_), processSeconds_, wallSeconds);
    std::string text = buf;
    std::vector<std::pair<double, std::string>> modules;
    for (const auto& [module, s] : rendererModules_)
        if (share(s) >= 0.005) modules.emplace_back(s, module);
    // Sorting through reverse iterators puts the largest time first.
    std::sort(modules.rbegin(), modules.rend());
    if (!modules.empty()) {
        text += "\n                 renderer and graph by the threads' start module:";
        for (size_t i = 0; i < modules.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%s %s %.2f %%", i ? "," : "", modules[i].second.c_str(),
                          share(modules[i].first));
            text += buf;
        }
    }
    return text;
}

}  // namespace heard
