// Pelorix.dll carries file and product version 1.0.1.0 in its version
// resource, as a host's installer or Explorer reads it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// A null module handle means the running executable, so the DLL is looked for beside the test
// program whatever the current directory is. The cut keeps the last separator; with no separator
// at all, npos + 1 is 0 and the bare file name remains.
std::string BesideThisProgram(const char* file) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, length);
    return dir.substr(0, dir.find_last_of("\\/") + 1) + file;
}

TEST(Deliverable, FileAndProductVersionAre1_0_1_0) {
    const std::string dll = BesideThisProgram("Pelorix.dll");
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(dll.c_str(), &handle);
    ASSERT_NE(0u, size) << dll << " has no version resource";
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(dll.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &infoSize));
    ASSERT_GE(infoSize, sizeof(VS_FIXEDFILEINFO));
    // MAKELONG takes the low word first: MAKELONG(0, 1) is 0x00010000, high word 1 and low word 0.
    // info points into data.
    EXPECT_EQ(MAKELONG(0, 1), info->dwFileVersionMS);  // 1.0
    EXPECT_EQ(MAKELONG(0, 1), info->dwFileVersionLS);  // .1.0
    EXPECT_EQ(MAKELONG(0, 1), info->dwProductVersionMS);
    EXPECT_EQ(MAKELONG(0, 1), info->dwProductVersionLS);
}

}  // namespace
