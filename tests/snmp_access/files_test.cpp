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
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/library/read_config.h>
#include <unistd.h>
#endif

namespace pelorix_test {
namespace {

namespace fs = std::filesystem;
constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
// Opens only when some configuration file supplied the community.
const char* const kNoCommunity[] = {"px", "-v2c", "-t", "2", "-r", "1"};

// A client configuration file (snmp.conf, read from every directory of the
// configuration path and from the persistent directory) that gives every
// session its community, planted inside the test's own scratch folder only.
// It removes exactly what it made: the file and the folders that did not
// exist before, deepest first, never a folder it found.
class Planted {
public:
    Planted(const fs::path& scratch, const fs::path& dir, const char* file) {
        const fs::path full = fs::absolute(dir).lexically_normal();
        const fs::path base = fs::absolute(scratch).lexically_normal();
        const auto rel = full.lexically_relative(base);
        if (rel.empty() || (rel != "." && *rel.begin() == "..")) {
            ADD_FAILURE() << "refusing to plant " << full << " outside the scratch folder " << base;
            return;
        }
        fs::path level = base;
        for (const auto& part : rel) {
            if (part == ".") continue;
            level /= part;
            if (fs::create_directory(level)) made_.push_back(level);
        }
        file_ = full / file;
        std::ofstream(file_) << "defCommunity public\n";
    }
    ~Planted() {
        std::error_code ignored;
        if (!file_.empty()) fs::remove(file_, ignored);
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) fs::remove(*it, ignored);
    }
    Planted(const Planted&) = delete;
    Planted& operator=(const Planted&) = delete;

private:
    fs::path file_;
    std::vector<fs::path> made_;
};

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
        const fs::path root = fs::temp_directory_path() / ("pelorix-files-" + std::to_string(stamp));
        ASSERT_TRUE(fs::create_directory(root)) << root << " exists already";
        root_ = root;  // made here, so the test's own to remove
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
// Windows its persistent directory "/var/net-snmp") are not read, and
// nothing is written.
TEST_F(FilesTest, DefaultPlacesAreNeitherReadNorWritten) {
    Planted home(root_, root_ / "home" / ".snmp", "snmp.conf");
#ifdef _WIN32
    // Under Wine the default, "/var/net-snmp", is the host's own folder
    // whatever the current drive. The confined test run makes it a fresh
    // folder of its own scratch (marked); anywhere else the test plants
    // nothing there.
    const fs::path persistent = fs::absolute("/var/net-snmp");
    ASSERT_TRUE(fs::exists(persistent / ".confined-scratch"))
        << persistent << " is not the confined run's own folder (run through scripts/test or cmake/confine)";
    Planted defaultPersistent(persistent, persistent, "snmp.conf");
    const std::vector<fs::path> watched = {root_, persistent};
#else
    const std::vector<fs::path> watched = {root_};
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

    for (std::size_t i = 0; i < watched.size(); ++i) EXPECT_EQ(files_under(watched[i]), before[i]) << watched[i];
#ifndef _WIN32
    EXPECT_EQ(fs::exists(certIndexes), hadCertIndexes) << "made " << certIndexes;
    // A confined run cannot make it (the root is read-only), so the place
    // itself is checked: nothing can be made under the directory the
    // dependency now takes for its persistent one.
    const std::string persistentDir = get_persistent_directory();
    EXPECT_FALSE(fs::is_directory(persistentDir + "/"))
        << "the certificate index would be made under '" << persistentDir << "'";
#endif
}

// Configuration the host names is read as Net-SNMP documents it.
TEST_F(FilesTest, NamedConfigurationDirectoryIsRead) {
    Planted conf(root_, root_ / "conf", "snmp.conf");
    set_env("SNMPCONFPATH", (root_ / "conf").string());
    Pelorix_session* session = connect_without_community();
    ASSERT_NE(session, nullptr);
    Guarded out;
    EXPECT_EQ(Pelorix_get(session, kSysDescr, out.data(), out.length()), PELORIX_OK);
    Pelorix_disconnect(session);
}

TEST_F(FilesTest, NamedPersistentDirectoryIsRead) {
    Planted persist(root_, root_ / "persist", "snmp.conf");
    set_env("SNMP_PERSISTENT_DIR", (root_ / "persist").string());
    Pelorix_session* session = connect_without_community();
    ASSERT_NE(session, nullptr);
    Pelorix_disconnect(session);
}

}  // namespace
}  // namespace pelorix_test
