// The entry point of every test program: a test runs confined
// (cmake/confine) however it was started, so that no path it uses can reach
// the host's files outside the build tree. Started by hand outside a
// confined run, a native program runs itself again through cmake/confine;
// a Windows program under Wine, which cannot do that from inside, refuses
// and names the runner that confines it. On Windows itself there is no host
// behind a drive letter, and it runs as it is.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
constexpr const char* kMountInfo = "Z:\\proc\\self\\mountinfo";
#else
constexpr const char* kMountInfo = "/proc/self/mountinfo";
#endif

// As cmake/confine tells: the mark, and a read-only root (an inherited
// variable alone does not make a process confined).
bool confined() {
    const char* mark = std::getenv("PROJECT_CONFINED");
    if (mark == nullptr || std::strcmp(mark, "1") != 0) return false;
    std::ifstream mounts(kMountInfo);
    bool readOnly = false;
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, options;
        if (fields >> id >> parent >> device >> root >> point >> options && point == "/")
            readOnly = options.compare(0, 3, "ro,") == 0 || options == "ro";
    }
    return readOnly;
}

}  // namespace

int main(int argc, char** argv) {
    if (!confined()) {
#ifdef _WIN32
        if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr) {
            std::fprintf(stderr, "%s: not confined; run it through cmake/wine-run (see README, "
                                 "\"How runs are confined\")\n", argv[0]);
            return 2;
        }
#else
        char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) {
            std::perror("/proc/self/exe");
            return 2;
        }
        self[length] = '\0';
        std::vector<char*> args = {const_cast<char*>(PROJECT_CONFINE), const_cast<char*>("--"), self};
        args.insert(args.end(), argv + 1, argv + argc);
        args.push_back(nullptr);
        execv(PROJECT_CONFINE, args.data());
        std::perror(PROJECT_CONFINE);
        return 2;
#endif
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
