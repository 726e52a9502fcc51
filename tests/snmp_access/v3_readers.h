// Threads that read sysDescr through sessions of their own, all along, beside
// a host's connects and disconnects; on pause they stand still (sessions open,
// no call in flight) so that the heap can be measured. Controlled from one
// thread; the readers run on their own until the object goes.
#ifndef PELORIX_TESTS_V3_READERS_H
#define PELORIX_TESTS_V3_READERS_H

#include "pelorix.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace pelorix_test {

class Readers {
public:
    // Each thread connects with its own copy of `args`.
    Readers(int count, const std::vector<std::string>& args) {
        for (int t = 0; t < count; ++t) threads_.emplace_back([this, args] { run(args); });
    }
    ~Readers() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

    // Bounded: false when the readers did not all come to a stand within 10 s.
    bool pause() {
        paused_ = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (standing_.load() + finished_.load() < static_cast<int>(threads_.size())) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void resume() { paused_ = false; }
    int failures() const { return failures_.load(); }
    long reads() const { return reads_.load(); }

private:
    void run(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& s : args) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        Pelorix_session* session = Pelorix_connect(static_cast<int>(args.size()), argv.data());
        if (session == nullptr) ++failures_;
        while (session != nullptr && !stop_) {
            if (paused_) {
                ++standing_;
                while (paused_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                --standing_;
                continue;
            }
            char text[512];
            if (Pelorix_get(session, "1.3.6.1.2.1.1.1.0", text, sizeof text) != PELORIX_OK) ++failures_;
            ++reads_;
        }
        if (session != nullptr) Pelorix_disconnect(session);
        ++finished_;
    }
    std::atomic<bool> stop_{false}, paused_{false};
    std::atomic<int> standing_{0}, finished_{0}, failures_{0};
    std::atomic<long> reads_{0};
    std::vector<std::thread> threads_;
};

}  // namespace pelorix_test

#endif
