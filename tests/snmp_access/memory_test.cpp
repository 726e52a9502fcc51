// A host that connects and disconnects all day and never shuts down: the
// heap in use stays flat over many SNMPv3 connect/read/disconnect cycles
// while other threads read through sessions of their own all along.
#include "agent_env.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#if defined(_WIN32)
#include <malloc.h>
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELORIX_TEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELORIX_TEST_SANITIZER_HEAP 1
#endif
#endif
#ifdef PELORIX_TEST_SANITIZER_HEAP
// The sanitizers' allocator reports its own figure (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif !defined(_WIN32)
#include <malloc.h>
#endif

namespace pelorix_test {
namespace {

constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";

// Bytes the C heap has handed out and not taken back (the library's and
// Net-SNMP's allocations come from the same heap as the test's).
std::size_t heap_in_use() {
#if defined(_WIN32)
    _HEAPINFO entry = {};
    std::size_t used = 0;
    while (_heapwalk(&entry) == _HEAPOK)
        if (entry._useflag == _USEDENTRY) used += entry._size;
    return used;
#elif defined(PELORIX_TEST_SANITIZER_HEAP)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Threads that read through SNMPv3 sessions of their own until stopped, and
// stand still (sessions open, no call in flight) while the heap is measured.
class Readers {
public:
    explicit Readers(int count) {
        for (int t = 0; t < count; ++t) threads_.emplace_back([this] { run(); });
    }
    ~Readers() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    // Bounded: false when the readers did not all come to a stand within 10 s.
    bool pause() {
        paused_ = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (standing_.load() + finished_.load() < static_cast<int>(threads_.size()))
            if (std::chrono::steady_clock::now() > deadline) return false;
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    void resume() { paused_ = false; }
    int failures() const { return failures_.load(); }
    long reads() const { return reads_.load(); }

private:
    void run() {
        const Credentials steady{"pxpriv512", "authPriv", "SHA-512", kAuthPass, "AES-256", kPrivPass};
        std::vector<std::string> args = v3_args(steady, snmpd());
        args[args.size() - 4] = "2";  // -t 2 -r 1: an answer is expected
        args[args.size() - 2] = "1";
        Session session(args);
        if (session.get() == nullptr) ++failures_;
        while (session.get() != nullptr && !stop_) {
            if (paused_) {
                ++standing_;
                while (paused_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                --standing_;
                continue;
            }
            Guarded out;
            if (Pelorix_get(session.get(), kSysDescr, out.data(), out.length()) != PELORIX_OK) ++failures_;
            ++reads_;
        }
        ++finished_;
    }
    std::atomic<bool> stop_{false}, paused_{false};
    std::atomic<int> standing_{0}, finished_{0}, failures_{0};
    std::atomic<long> reads_{0};
    std::vector<std::thread> threads_;
};

// ThreadSanitizer reports the dependency's own unguarded user list here (see
// UserRecordsComeAndGoBesideExchangesOnOtherThreads).
TEST_F(SocketLayer, HeapStaysFlatOverSnmpV3CyclesBesideReaders) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "Net-SNMP's user list is not guarded against exchanges on other threads";
#endif
    // The leak this guards against kept about 660 bytes a cycle; what a
    // cycle may leave behind here is a small fraction of that.
    constexpr int kWarmUp = 50, kCycles = 600;
    constexpr std::size_t kAllowed = kCycles * 64;
    ArgVector args(v3_args(kAuthPriv, snmpd()));
    auto cycles = [&](int count) {
        int failures = 0;
        for (int i = 0; i < count; ++i) {
            Pelorix_session* session = Pelorix_connect(args.argc(), args.argv());
            if (session == nullptr) {
                ++failures;
                continue;
            }
            Guarded out;
            if (Pelorix_get(session, kSysDescr, out.data(), out.length()) != PELORIX_OK) ++failures;
            if (Pelorix_disconnect(session) != 1) ++failures;
        }
        return failures;
    };
    Readers readers(2);
    EXPECT_EQ(cycles(kWarmUp), 0);
    ASSERT_TRUE(readers.pause());
    const std::size_t before = heap_in_use();
    readers.resume();
    const long readsBefore = readers.reads();
    EXPECT_EQ(cycles(kCycles), 0);
    ASSERT_TRUE(readers.pause());
    const std::size_t after = heap_in_use();
    EXPECT_GT(readers.reads(), readsBefore) << "the readers did not read during the cycles";
    EXPECT_EQ(readers.failures(), 0);
    EXPECT_LT(after, before + kAllowed)
        << "heap in use " << before << " -> " << after << " bytes over " << kCycles << " cycles";
}

}  // namespace
}  // namespace pelorix_test
