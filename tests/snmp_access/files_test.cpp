// Which files the library reads: configuration and persistent state only
// where the host names a place (SNMPCONFPATH, SNMP_PERSISTENT_DIR), never
// the dependency's default places, where anyone could have planted a file.
// The place is fixed at the first connect of a process, so each case runs
// in a process of its own (as ctest runs them) and skips otherwise.
#include "agent_env.h"

#include <chrono>
#include <filesystem>
#include <set>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace pelorix_test {
namespace {

namespace fs = std::filesystem;
constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
// Opens only when some configuration file supplied the community.
const char* const kNoCommunity[] = {"px", "-v2c", "-t", "2", "-r", "1"};

void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}
void unset_env(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

// Writes a client configuration file (snmp.conf, read from every directory
// of the configuration path and from the persistent directory) that gives
// every session its community.
void plant(const fs::path& dir, const char* file) {
    fs::create_directories(dir);
    std::ofstream(dir / file) << "defCommunity public\n";
}

std::set<std::string> files_under(const fs::path& dir) {
    std::set<std::string> files;
    if (fs::exists(dir))
        for (const auto& entry : fs::recursive_directory_iterator(dir)) files.insert(entry.path().string());
    return files;
}

class FilesTest : public SocketLayer {
protected:
    void SetUp() override {
        static int cases = 0;
        if (++cases > 1) GTEST_SKIP() << "needs a process of its own (run it through ctest)";
        SocketLayer::SetUp();
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        root_ = fs::temp_directory_path() / ("pelorix-files-" + std::to_string(stamp));
        fs::create_directories(root_);
        unset_env("SNMPCONFPATH");
        unset_env("SNMP_PERSISTENT_DIR");
        set_env("HOME", (root_ / "home").string());
    }
    void TearDown() override {
        if (root_.empty()) return;
        SocketLayer::TearDown();
        std::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(root_, ignored);
    }
    Pelorix_session* connect_without_community() {
        std::vector<std::string> args(std::begin(kNoCommunity), std::end(kNoCommunity));
        args.push_back(snmpd());
        args_ = std::make_unique<ArgVector>(args);
        return Pelorix_connect(args_->argc(), args_->argv());
    }
    fs::path root_;
    std::unique_ptr<ArgVector> args_;
};

// Files planted in the dependency's default places ($HOME/.snmp, and on
// Windows its persistent directory at the root of the current drive, here
// the temporary directory's drive) are not read, and nothing is written.
TEST_F(FilesTest, DefaultPlacesAreNeitherReadNorWritten) {
    plant(root_ / "home" / ".snmp", "snmp.conf");
    std::vector<fs::path> watched = {root_};
#ifdef _WIN32
    fs::current_path(root_);
    const fs::path persistent = fs::absolute("/var/net-snmp");
    const bool planted = !fs::exists(persistent);
    if (planted) {
        plant(persistent, "snmp.conf");
        watched.push_back(persistent);
    }
#endif
    std::vector<std::set<std::string>> before;
    for (const auto& dir : watched) before.push_back(files_under(dir));
#ifndef _WIN32
    // With no persistent directory named, Debian's libsnmp (built with TLS)
    // still makes a certificate index under it at start-up: with an empty
    // name that is /cert_indexes, in the real root.
    const fs::path certIndexes = "/cert_indexes";
    const bool hadCertIndexes = fs::exists(certIndexes);
#endif

    Pelorix_session* session = connect_without_community();
    EXPECT_EQ(session, nullptr) << "a planted file gave the community";
    if (session != nullptr) Pelorix_disconnect(session);
    Session v3session(v3(snmpd()));  // SNMPv3 has state worth persisting
    ASSERT_NE(v3session.get(), nullptr);
    Guarded out;
    EXPECT_EQ(Pelorix_get(v3session.get(), kSysDescr, out.data(), out.length()), PELORIX_OK);

    for (std::size_t i = 0; i < watched.size(); ++i)
        EXPECT_EQ(files_under(watched[i]), before[i]) << watched[i];
#ifndef _WIN32
    if (!hadCertIndexes) {
        EXPECT_FALSE(fs::exists(certIndexes)) << "made " << certIndexes;
        std::error_code ignored;
        fs::remove(certIndexes, ignored);
    }
#endif
#ifdef _WIN32
    if (planted) fs::remove_all(persistent.parent_path());
#endif
}

// Configuration the host names is read as Net-SNMP documents it.
TEST_F(FilesTest, NamedConfigurationDirectoryIsRead) {
    plant(root_ / "conf", "snmp.conf");
    set_env("SNMPCONFPATH", (root_ / "conf").string());
    Pelorix_session* session = connect_without_community();
    ASSERT_NE(session, nullptr);
    Guarded out;
    EXPECT_EQ(Pelorix_get(session, kSysDescr, out.data(), out.length()), PELORIX_OK);
    Pelorix_disconnect(session);
}

TEST_F(FilesTest, NamedPersistentDirectoryIsRead) {
    plant(root_ / "persist", "snmp.conf");
    set_env("SNMP_PERSISTENT_DIR", (root_ / "persist").string());
    Pelorix_session* session = connect_without_community();
    ASSERT_NE(session, nullptr);
    Pelorix_disconnect(session);
}

}  // namespace
}  // namespace pelorix_test
