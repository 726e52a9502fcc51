// A GoogleTest program that behaves as the runner must handle it: a case
// that passes, one that fails, one that never ends, and one that leaves a
// process behind that holds its output (as Wine's desktop process does when
// a test is the first to need it); with PROBE_HANG_AT_EXIT set, the process
// hangs on its way out, after its report is written. Driven by
// runner_test.sh, never listed to ctest itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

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

// A copy of this program that sleeps 20 s with this process's output.
TEST(Probe, LeavesAProcessHoldingItsOutput) {
    wchar_t path[MAX_PATH];
    ASSERT_NE(0u, GetModuleFileNameW(nullptr, path, MAX_PATH));
    std::wstring command = L"\"" + std::wstring(path) + L"\" --gtest_filter=Probe.Sleeps";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &process));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}
TEST(Probe, Sleeps) { Sleep(20000); }

}  // namespace
