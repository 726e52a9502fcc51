// Memory of a host that connects and disconnects all day and never shuts
// down: the heap in use and the process's own figures before and after
// CYCLES SNMPv3 cycles (connect, one read, disconnect; 10,000 by default)
// while two other threads read through SNMPv3 sessions of their own all
// along: pelorix_memory_bench AGENT [CYCLES]. One row per kind of cycle:
// another user than the readers'; the readers' own user, whose record the
// cycle's key enters and leaves (the readers use none); and a -Y line on
// every connect. The agent must serve the users pxpriv (SHA-256/AES),
// pxpriv512 (SHA-512/AES-256) and pxmixed (MD5, readable at every level)
// with the pass phrases in PELORIX_DEMO_AUTH_PASS and PELORIX_DEMO_PRIV_PASS
// (run.sh sets them). Runs natively and under Wine.
#include "pelorix.h"

#include "demo_pass_phrases.h"

#include "heap_in_use.h"
#include "v3_readers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#endif

namespace {

constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
constexpr int kWarmUp = 100;

// The process's own view: data segment and resident set natively (KiB from
// /proc), committed memory and working set on Windows.
struct ProcessMemory {
    double committedKiB = 0, residentKiB = 0;
};

ProcessMemory process_memory() {
    ProcessMemory m;
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        m.committedKiB = counters.PagefileUsage / 1024.0;
        m.residentKiB = counters.WorkingSetSize / 1024.0;
    }
#else
    std::ifstream status("/proc/self/status");
    std::string key;
    double value;
    std::string unit;
    while (status >> key) {
        if (key == "VmData:" && status >> value >> unit) m.committedKiB = value;
        else if (key == "VmRSS:" && status >> value >> unit) m.residentKiB = value;
    }
#endif
    return m;
}

std::vector<std::string> v3(const std::string& user, const char* auth, const char* priv,
                            const std::string& authPass, const std::string& privPass,
                            const std::string& agent) {
    return {
        "pelorix-bench", "-v3", "-l", "authPriv", "-u", user, "-a", auth, "-A", authPass, "-x", priv, "-X",
        privPass,        "-t",  "2",  "-r",       "1",  agent};
}

// connect, read, disconnect `count` times; the failures.
long cycles(std::vector<std::string> args, int count) {
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    long failures = 0;
    for (int i = 0; i < count; ++i) {
        Pelorix_session* session = Pelorix_connect(static_cast<int>(args.size()), argv.data());
        if (session == nullptr) {
            ++failures;
            continue;
        }
        char text[512];
        if (Pelorix_get(session, kSysDescr, text, sizeof text) != PELORIX_OK) ++failures;
        if (Pelorix_disconnect(session) != 1) ++failures;
    }
    return failures;
}

struct Row {
    explicit Row(const char* name)
        : what(name) {}
    const char* what;
    long failures = 0;
    double seconds = 0;
    std::size_t heapBefore = 0, heapAfter = 0;
    ProcessMemory before, after;
    long reads = 0;
};

// `count` cycles of `cycling` beside two threads reading through sessions
// of `reading`; false when the readers did not come to a stand.
bool measure(Row& row, const std::vector<std::string>& cycling, const std::vector<std::string>& reading,
             int count) {
    pelorix_test::Readers readers(2, reading);
    // The first connects initialise Net-SNMP and fill its caches.
    row.failures += cycles(cycling, kWarmUp);
    if (!readers.pause()) return false;
    row.heapBefore = pelorix_test::heap_in_use();
    row.before = process_memory();
    const long readsBefore = readers.reads();
    readers.resume();
    const auto start = std::chrono::steady_clock::now();
    row.failures += cycles(cycling, count);
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!readers.pause()) return false;
    row.heapAfter = pelorix_test::heap_in_use();
    row.after = process_memory();
    row.reads = readers.reads() - readsBefore;
    row.failures += readers.failures();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pelorix_memory_bench AGENT [CYCLES]\n");
        return 2;
    }
    const std::string agent = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
    pelorix_bench::PassPhrases phrases;
    if (!pelorix_bench::demo_pass_phrases(phrases)) return 2;
    const std::string& authPass = phrases.auth;
    const std::string& privPass = phrases.priv;
    if (Pelorix_startup() == 0) return 1;
    const std::vector<std::string> own = v3("pxpriv", "SHA-256", "AES", authPass, privPass, agent);
    const std::vector<std::string> others = v3("pxpriv512", "SHA-512", "AES-256", authPass, privPass, agent);
    std::vector<std::string> withLine = own;
    withLine.insert(withLine.begin() + 1, {"-Y", "dumpPacket no"});
    const std::vector<std::string> mixedKey = {
        "pelorix-bench", "-v3", "-l", "authNoPriv", "-u", "pxmixed", "-a", "MD5", "-A",
        authPass,        "-t",  "2",  "-r",         "1",  agent};
    const std::vector<std::string> mixedNoKey = {
        "pelorix-bench", "-v3", "-l", "noAuthNoPriv", "-u", "pxmixed", "-t", "2", "-r", "1", agent};
    Row rows[] = {Row("authPriv SHA-256/AES, readers of another user"),
                  Row("authNoPriv MD5, readers of that user without a key"),
                  Row("authPriv SHA-256/AES and -Y, readers of another user")};
    bool measured = measure(rows[0], own, others, count) && measure(rows[1], mixedKey, mixedNoKey, count) &&
        measure(rows[2], withLine, others, count);
    Pelorix_shutdown();
    if (!measured) return 1;

#ifdef _WIN32
    const char* privateName = "committed KiB";
    const char* residentName = "working set KiB";
#else
    const char* privateName = "VmData KiB";
    const char* residentName = "VmRSS KiB";
#endif
    std::printf("SNMPv3 connect/read/disconnect cycles against %s, two threads reading through SNMPv3\n"
                "sessions of their own all along; before: after %d warm-up cycles\n\n",
                agent.c_str(), kWarmUp);
    std::printf("| %-52s | %7s | %-24s | %-8s | %-21s | %-21s | %7s | %8s |\n", "cycle", "cycles",
                "heap in use KiB", "B/cycle", privateName, residentName, "cycle/s", "reads");
    std::printf("|------------------------------------------------------|---------|--------------------------"
                "|----------|"
                "-----------------------|-----------------------|---------|----------|\n");
    long failures = 0;
    for (const Row& row : rows) {
        const double perCycle =
            (static_cast<double>(row.heapAfter) - static_cast<double>(row.heapBefore)) / count;
        std::printf(
            "| %-52s | %7d | %10.1f -> %10.1f | %8.1f | %9.0f -> %8.0f | %9.0f -> %8.0f | %7.0f | %8ld |\n",
            row.what, count, row.heapBefore / 1024.0, row.heapAfter / 1024.0, perCycle,
            row.before.committedKiB, row.after.committedKiB, row.before.residentKiB, row.after.residentKiB,
            count / row.seconds, row.reads);
        failures += row.failures;
    }
    if (failures > 0) std::printf("\n%ld calls failed\n", failures);
    return failures > 0 ? 1 : 0;
}
