// The ring's write guard when the process-wide barrier stops working after
// the ring has come to rely on it: a host that installs a seccomp filter once
// streaming has begun. The first Allocate registers for membarrier; then a
// filter on this thread (the replacing one) makes every membarrier call fail,
// and pushes race Allocate and Free. The pushes must fall back to their own
// fence before any replacement relies on it; under AddressSanitizer a push
// that copies into released storage ends the program. Linux only; a program
// of its own, since the filter cannot be taken off again.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/membarrier.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <gtest/gtest.h>

#include "replacement_race.h"
#include "ring_fixture.h"

using namespace ring_test;

namespace {

#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr unsigned kAuditArch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#endif

// Answers EPERM to membarrier on the calling thread (and threads it starts
// later); every other call passes. A raw BPF program through prctl, no library.
bool DenyMembarrierOnThisThread() {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_membarrier, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof(program) / sizeof(program[0])), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

bool ExpeditedBarrierAvailable() {
    const long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0;
}

TEST(PcmJitterBufferBarrierFailure,
     PushesRacingReplacementsAfterMembarrierIsDeniedNeverTouchReleasedStorage) {
    if (!ExpeditedBarrierAvailable())
        GTEST_SKIP() << "no expedited membarrier on this kernel: pushes always fence";
    PcmJitterBuffer ring;
    const WAVEFORMATEX format = Format();
    ASSERT_EQ(ring.Allocate(&format), S_OK);  // registers the process for the barrier

    ASSERT_TRUE(DenyMembarrierOnThisThread()) << "seccomp filter refused: errno " << errno;
    ASSERT_NE(0, syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0)) << "the filter denies it";
    RacePushesAgainstReplacements(ring, 1000);
}

}  // namespace
