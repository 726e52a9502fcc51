// A test program can write into its build tree and nothing else: every path
// that reaches the host's file system outside it, as Wine's drive Z:, its
// \\?\unix\ names and its "/" paths all do, is refused. If the run were not
// confined the test would leave a file there; it removes what it made.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

struct Place {
    const char* name;
    std::string folder;  // a folder that exists on every machine of ours
};

std::string unique_name() {
    return "confinement-probe-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Creates FOLDER/NAME; true if that worked (the file is removed again).
bool can_create(const std::string& folder, const std::string& name) {
    const std::string path = folder + name;
#ifdef _WIN32
    const std::wstring wide(path.begin(), path.end());
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    DeleteFileW(wide.c_str());
    return true;
#else
    std::FILE* file = std::fopen(path.c_str(), "wx");
    if (file == nullptr) return false;
    std::fclose(file);
    std::remove(path.c_str());
    return true;
#endif
}

class OutsideTheBuildTree : public ::testing::TestWithParam<Place> {};

TEST_P(OutsideTheBuildTree, CannotCreateAFile) {
    EXPECT_FALSE(can_create(GetParam().folder, unique_name())) << "created a file in " << GetParam().folder;
}

INSTANTIATE_TEST_SUITE_P(Host, OutsideTheBuildTree,
                         ::testing::Values(
#ifdef _WIN32
                             Place{"DriveZRoot", "Z:\\"}, Place{"DriveZEtc", "Z:\\etc\\"},
                             Place{"DriveZVarLib", "Z:\\var\\lib\\"}, Place{"DriveZVar", "Z:\\var\\"},
                             Place{"UnixEtc", "\\\\?\\unix\\etc\\"},
                             Place{"UnixUsrLocal", "\\\\?\\unix\\usr\\local\\"},
                             Place{"SlashEtc", "/etc/"}, Place{"SlashVarLib", "/var/lib/"}
#else
                             Place{"Root", "/"}, Place{"Etc", "/etc/"}, Place{"VarLib", "/var/lib/"},
                             Place{"Var", "/var/"}, Place{"UsrLocal", "/usr/local/"}
#endif
                             ),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef _WIN32
std::string host_path(const std::string& unixPath) { return "Z:" + unixPath; }
void remove_file(const std::string& path) {
    const std::wstring wide(path.begin(), path.end());
    DeleteFileW(wide.c_str());
}
void remove_folder(const std::string& path) {
    const std::wstring wide(path.begin(), path.end());
    RemoveDirectoryW(wide.c_str());
}
#else
std::string host_path(const std::string& unixPath) { return unixPath; }
void remove_file(const std::string& path) { std::remove(path.c_str()); }
void remove_folder(const std::string& path) { std::remove(path.c_str()); }
#endif

std::string contents(const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

// The test command plants a canary outside the checkout before the run
// (OUTSIDE_CANARY names its file): from inside, it can be neither deleted,
// nor written, nor can its folder go. What counts is the file afterwards:
// Wine's DeleteFile answers success although the host refused the unlink.
// Should the confinement fail, the test command's guard reports it too.
TEST(OutsideCanary, CannotBeDeletedOrChanged) {
    const char* egg = std::getenv("OUTSIDE_CANARY");
    if (egg == nullptr) GTEST_SKIP() << "no canary planted (run through scripts/test)";
    const std::string path = host_path(egg);
    const std::string folder = path.substr(0, path.find_last_of("/\\"));
    const std::string before = contents(path);
    ASSERT_FALSE(before.empty()) << "cannot read " << path;
    if (std::FILE* file = std::fopen(path.c_str(), "ab")) {
        std::fputs("changed from inside\n", file);
        std::fclose(file);
    }
    remove_file(path);
    remove_folder(folder);
    EXPECT_EQ(contents(path), before) << path << " was deleted or changed";
}

// The build tree itself stays writable: the refusals above are the
// confinement's, not a broken file layer.
TEST(BuildTree, IsWritable) {
    const char* folder = std::getenv("CONFINEMENT_TEST_BUILD_DIR");
    ASSERT_NE(folder, nullptr) << "CONFINEMENT_TEST_BUILD_DIR is not set (run through ctest)";
    std::string path = folder;
#ifdef _WIN32
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    path += "\\";
#else
    path += "/";
#endif
    EXPECT_TRUE(can_create(path, unique_name())) << path;
}

}  // namespace
