// Aggregate Pelorix_get rate of 1, 4 and 16 threads, each holding its own
// session, against one loopback agent: pelorix_threads_bench AGENT
// [SECONDS-PER-RUN] [ROUNDS]. The agent must serve v2c community "public"
// with sysDescr. Prints one table of medians over the rounds; the rounds
// visit every thread count in turn so that drift on a shared machine hits
// them alike. Runs natively and under Wine.
#include "pelorix.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
constexpr int kThreadCounts[] = {1, 4, 16};

struct Run {
    double getsPerSecond = 0;
    long failures = 0;
};

// One run: every thread connects first, then all read until the time is up.
Run run(const std::string& agent, int threads, double seconds) {
    std::atomic<bool> go{false}, stop{false};
    std::atomic<int> ready{0};
    std::atomic<long> gets{0}, failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            std::vector<std::string> strings = {
                "pelorix-bench", "-v2c", "-c", "public", "-t", "2", "-r", "1", agent};
            std::vector<char*> argv;
            for (auto& s : strings) argv.push_back(&s[0]);
            argv.push_back(nullptr);
            Pelorix_session* session = Pelorix_connect(static_cast<int>(strings.size()), argv.data());
            ++ready;
            while (!go.load()) std::this_thread::yield();
            char text[512];
            long mine = 0, bad = session == nullptr ? 1 : 0;
            while (session != nullptr && !stop.load()) {
                if (Pelorix_get(session, kSysDescr, text, sizeof text) == PELORIX_OK) ++mine;
                else ++bad;
            }
            gets += mine;
            failures += bad;
            if (session != nullptr) Pelorix_disconnect(session);
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    const auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& w : workers) w.join();
    return {gets.load() / elapsed, failures.load()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pelorix_threads_bench AGENT [SECONDS-PER-RUN] [ROUNDS]\n");
        return 2;
    }
    const std::string agent = argv[1];
    const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (Pelorix_startup() == 0) return 1;

    std::vector<std::vector<double>> rates(std::size(kThreadCounts));
    long failures = 0;
    for (int r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < std::size(kThreadCounts); ++i) {
            const Run result = run(agent, kThreadCounts[i], seconds);
            rates[i].push_back(result.getsPerSecond);
            failures += result.failures;
        }

    std::printf("Pelorix_get, each thread its own session, against %s; median of %d runs of %.1f s\n\n",
                agent.c_str(), rounds, seconds);
    std::printf("| %-8s | %16s | %16s | %-18s |\n", "threads", "aggregate gets/s", "gets/s per thread",
                "vs 1 thread");
    std::printf("|----------|------------------|-------------------|--------------------|\n");
    double single = 0;
    for (std::size_t i = 0; i < std::size(kThreadCounts); ++i) {
        std::sort(rates[i].begin(), rates[i].end());
        const double median = rates[i][rates[i].size() / 2];
        if (i == 0) single = median;
        std::printf("| %-8d | %16.0f | %17.0f | %17.2fx |\n", kThreadCounts[i], median,
                    median / kThreadCounts[i], single > 0 ? median / single : 0.0);
    }
    if (failures > 0) std::printf("\n%ld calls failed\n", failures);
    Pelorix_shutdown();
    return failures > 0 ? 1 : 0;
}
