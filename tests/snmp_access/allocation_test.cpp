// Allocations that fail inside the dependency, through a calloc of the test's
// own that refuses one chosen request (the size of a PDU, or of a binding)
// while armed. Native builds without a sanitizer only: the sanitizers bring
// allocators of their own.
#include "agent_env.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <atomic>

extern "C" void* __libc_calloc(size_t count, size_t size);

namespace {
std::atomic<std::size_t> refusedSize{0};
std::atomic<int> refuseAt{0};  // the n-th request of that size fails; 0: none
}  // namespace

// Interposes the C library's calloc for the whole process, Net-SNMP included.
extern "C" void* calloc(size_t count, size_t size) {
    if (refuseAt.load(std::memory_order_relaxed) > 0 && count * size == refusedSize.load() &&
        refuseAt.fetch_sub(1) == 1)
        return nullptr;
    return __libc_calloc(count, size);
}

namespace pelorix_test {
namespace {

constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
constexpr const char* kSysObjectId = "1.3.6.1.2.1.1.2.0";
constexpr const char* kSysUpTime = "1.3.6.1.2.1.1.3.0";

// Refuses the n-th calloc of `size` bytes while in scope.
class RefuseAllocation {
public:
    RefuseAllocation(std::size_t size, int nth) {
        refusedSize = size;
        refuseAt = nth;
    }
    ~RefuseAllocation() { refuseAt = 0; }
    bool used() const { return refuseAt.load() <= 0; }
};

class AllocationTest : public SocketLayer {
protected:
    void SetUp() override {
        SocketLayer::SetUp();
        session_ = std::make_unique<Session>(v2c("private", snmpd()));
        ASSERT_NE(session_->get(), nullptr);
    }
    Pelorix_session* session() { return session_->get(); }
    std::unique_ptr<Session> session_;
};

// No request can be made: every call fails without touching a buffer.
TEST_F(AllocationTest, RequestThatCannotBeMadeFails) {
    Guarded out, b0, b1;
    char* buffers[] = {b0.data(), b1.data()};
    const char* oids[] = {kSysDescr, kSysUpTime};
    {
        RefuseAllocation refuse(sizeof(netsnmp_pdu), 1);
        EXPECT_EQ(Pelorix_get(session(), kSysDescr, out.data(), out.length()), PELORIX_FAILED);
        EXPECT_TRUE(refuse.used());
    }
    {
        RefuseAllocation refuse(sizeof(netsnmp_pdu), 1);
        EXPECT_EQ(Pelorix_gets(session(), 2, oids, buffers, 256), PELORIX_FAILED);
    }
    {
        RefuseAllocation refuse(sizeof(netsnmp_pdu), 1);
        EXPECT_EQ(Pelorix_set(session(), "1.3.6.1.2.1.1.4.0", "x", 's', out.data(), out.length()),
                  PELORIX_FAILED);
    }
    EXPECT_TRUE(out.untouched() && b0.untouched() && b1.untouched());
    EXPECT_EQ(Pelorix_get(session(), kSysDescr, out.data(), out.length()), PELORIX_OK);
}

// The second of three bindings cannot be added: the request must not go out
// with two, or the third OID's answer would land in the second buffer.
TEST_F(AllocationTest, BindingThatCannotBeAddedSendsNothing) {
    const char* oids[] = {kSysDescr, kSysObjectId, kSysUpTime};
    Guarded b0, b1, b2;
    char* buffers[] = {b0.data(), b1.data(), b2.data()};
    {
        RefuseAllocation refuse(sizeof(netsnmp_variable_list), 2);
        EXPECT_EQ(Pelorix_gets(session(), 3, oids, buffers, 256), PELORIX_FAILED);
        EXPECT_TRUE(refuse.used());
    }
    EXPECT_TRUE(b0.untouched() && b1.untouched() && b2.untouched()) << b1.text();
    Guarded out;
    {
        RefuseAllocation refuse(sizeof(netsnmp_variable_list), 1);
        EXPECT_EQ(Pelorix_get(session(), kSysDescr, out.data(), out.length()), PELORIX_FAILED);
    }
    EXPECT_TRUE(out.untouched());
}

}  // namespace
}  // namespace pelorix_test
