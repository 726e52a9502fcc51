// GoogleTest's Windows build keeps its per-thread data (the SCOPED_TRACE
// stack among it) with a helper thread that it starts on first use. A test
// that first uses it in its last milliseconds leaves that thread still
// starting when the program exits, and under load Wine's teardown of a
// half-started thread then kills the process with SIGSEGV after every test
// had passed. Touching that data once before the first test starts the
// thread while the whole run is still ahead of it.
// Thread: GoogleTest's main thread, before the first test.
#include <gtest/gtest.h>

namespace {

class ThreadLocalStart : public ::testing::Environment {
public:
    void SetUp() override { SCOPED_TRACE("starts GoogleTest's per-thread helper"); }
};

::testing::Environment* const threadLocalStart = ::testing::AddGlobalTestEnvironment(new ThreadLocalStart);

}  // namespace
