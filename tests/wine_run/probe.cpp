// A GoogleTest program that behaves as the runner must handle it: a case
// that passes, one that fails and one that never ends; with PROBE_HANG_AT_EXIT
// set, the process then hangs on its way out, after its report is written.
// Driven by runner_test.sh, never listed to ctest itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

namespace {

// Destroyed during exit, after RUN_ALL_TESTS has written the report.
struct HangAtExit {
    ~HangAtExit() {
        if (std::getenv("PROBE_HANG_AT_EXIT")) Sleep(INFINITE);
    }
} hangAtExit;

TEST(Probe, Passes) { SUCCEED(); }
TEST(Probe, Fails) { ADD_FAILURE() << "failing on purpose"; }
TEST(Probe, HangsInside) { Sleep(INFINITE); }

}  // namespace
