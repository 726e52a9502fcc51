#pragma once
// The process's CPU time split by who runs each thread, so that a run can say
// what the host, the filter and the renderer each cost. Per-thread times
// (GetThreadTimes) between Begin and End; each thread is put in a group by
// what it is:
//   host      threads the host names (AddHostThread);
//   filter    threads that start inside the module serving the filter (the
//             start address, ThreadQuerySetWin32StartAddress, lies in the
//             module of the filter object's code: the filter's worker);
//   renderer  every other thread started after the split was created, i.e.
//             once the graph was being built: the graph manager's, the
//             renderer's, the sound system's; each named by its start module;
//   other     threads that were there before (the runtime's own).
// A thread that ends between Begin and End takes its time with it unless it
// says so first (ThreadEnds); the process's total is reported beside the
// groups. The owner's thread, except AddHostThread and ThreadEnds (any
// thread).
#include <windows.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace heard {

class ThreadCpu {
public:
    enum class Group { Host, Filter, Renderer, Other };
    static constexpr int kGroups = 4;

    ThreadCpu();  // notes the threads that exist now: group Other
    void AddHostThread(DWORD threadId);
    // On a thread that is about to end before End: keeps its time so far.
    void ThreadEnds();
    // The filter's code lives in the module that holds `codeInFilter` (e.g.
    // the vtable of the filter object).
    void SetFilterModule(const void* codeInFilter);

    void Begin();
    void End();

    double Seconds(Group g) const { return seconds_[int(g)]; }
    double ProcessSeconds() const { return processSeconds_; }
    // CPU seconds of the renderer group per start module, e.g. "dsound.dll".
    const std::map<std::string, double>& RendererModules() const { return rendererModules_; }
    // One line: each group's share of one core over `wallSeconds`.
    std::string Text(double wallSeconds) const;

private:
    struct Sample {
        double seconds;
        std::string module;  // of the start address
        HMODULE moduleHandle;
    };
    static bool SampleOf(DWORD threadId, Sample& out);
    std::map<DWORD, Sample> Snapshot() const;
    Group GroupOf(DWORD id, const Sample& s) const;

    std::set<DWORD> before_;
    mutable std::mutex lock_;  // host_ and ended_
    std::set<DWORD> host_;
    std::map<DWORD, Sample> ended_;
    HMODULE filterModule_ = nullptr;
    std::map<DWORD, Sample> begin_;
    double processBegin_ = 0;
    double seconds_[kGroups] = {};
    double processSeconds_ = 0;
    std::map<std::string, double> rendererModules_;
};

}  // namespace heard
