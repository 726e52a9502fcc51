// A host that connects and disconnects all day and never shuts down: the
// heap in use stays flat over many SNMPv3 connect/read/disconnect cycles
// while other threads read through sessions of their own all along.
#include "agent_env.h"

#include "heap_in_use.h"
#include "v3_readers.h"

namespace pelorix_test {
namespace {

constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";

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
    ArgVector args(v3_args(kAuthPriv, snmpd(), "2", "1"));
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
    Readers readers(2, v3_args(kAuthPriv512, snmpd(), "2", "1"));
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

// -Y on connects after the first: each line used to stay in memory for good
// (about 64 bytes a connect), never applied.
TEST_F(SocketLayer, HeapStaysFlatOverConnectsWithConfigLines) {
    constexpr int kWarmUp = 20, kCycles = 2000;
    constexpr std::size_t kAllowed = kCycles * 8;
    std::vector<std::string> options = v2c("public", snmpd());
    options.insert(options.begin() + 1, {"-Y", "dumpPacket no"});
    ArgVector args(options);
    auto cycles = [&](int count) {
        int failures = 0;
        for (int i = 0; i < count; ++i) {
            Pelorix_session* session = Pelorix_connect(args.argc(), args.argv());
            if (session == nullptr || Pelorix_disconnect(session) != 1) ++failures;
        }
        return failures;
    };
    EXPECT_EQ(cycles(kWarmUp), 0);
    const std::size_t before = heap_in_use();
    EXPECT_EQ(cycles(kCycles), 0);
    const std::size_t after = heap_in_use();
    EXPECT_LT(after, before + kAllowed)
        << "heap in use " << before << " -> " << after << " bytes over " << kCycles << " connects";
}

}  // namespace
}  // namespace pelorix_test
