// One SNMPv3 user named by sessions of one process with different levels,
// protocols and pass phrases, by their vectors or by the configuration's
// defaults (snmp.conf, -Y lines), against the real snmpd: every session signs
// with its own keys or is refused at connect, and no session's keys replace
// or free another's. The configuration is read at a process's first connect,
// so each case runs in a process of its own (as ctest runs them) and skips
// otherwise.
#include "agent_env.h"
#include "session_steps.h"

#include <chrono>
#include <filesystem>
#include <map>

namespace pelorix_test {
namespace {

namespace fs = std::filesystem;

// The vectors the steps name. pxuser (MD5) and pxsha (SHA) are authNoPriv
// users of the snmpd, pxnoauth a user without authentication.
std::vector<std::string> vector_named(const std::string& name) {
    const auto v3user = [](std::vector<std::string> options, const std::string& agent) {
        std::vector<std::string> args = {"pelorix-test", "-v3"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-t", "2", "-r", "1", agent});
        return args;
    };
    const std::map<std::string, std::vector<std::string>> options = {
        {"md5-right", {"-u", "pxuser", "-l", "authNoPriv", "-a", "MD5", "-A", kAuthPass}},
        {"md5-wrong", {"-u", "pxuser", "-l", "authNoPriv", "-a", "MD5", "-A", "wrong-auth-pass"}},
        {"noauth-sha512", {"-u", "pxuser", "-l", "noAuthNoPriv", "-a", "SHA-512"}},
        {"noauth-sha256", {"-u", "pxuser", "-l", "noAuthNoPriv", "-a", "SHA-256"}},
        {"noauth-md5", {"-u", "pxuser", "-l", "noAuthNoPriv", "-a", "MD5"}},
        {"noauth", {"-u", "pxuser", "-l", "noAuthNoPriv"}},
        {"sha-right", {"-u", "pxsha", "-l", "authNoPriv", "-a", "SHA", "-A", kAuthPass}},
        {"defaults", {}},
        {"y-noauth-user", {"-Y", "defSecurityName pxnoauth", "-Y", "defSecurityLevel noAuthNoPriv"}},
        {"y-sha-wrong",
         {"-Y", "defSecurityName pxsha", "-Y", "defSecurityLevel authNoPriv", "-Y", "defAuthType SHA", "-Y",
          "defAuthPassphrase wrong-auth-pass"}},
    };
    if (name == "v2c") return v2c("public", snmpd());
    // A line that sets the keys of every listed record of pxsha.
    if (name == "y-set-sha-key") {
        std::vector<std::string> args = v2c("public", snmpd());
        args.insert(args.begin() + 1, {"-Y", "userSetAuthPass pxsha * wrong-auth-pass"});
        return args;
    }
    // The scripted agent never answers SNMPv3: engine discovery fails.
    if (name == "defaults-silent") return {"pelorix-test", "-v3", "-t", "1", "-r", "0", scripted()};
    const auto found = options.find(name);
    if (found == options.end()) {
        ADD_FAILURE() << "no vector named " << name;
        return {};
    }
    return v3user(found->second, snmpd());
}

// The defaults of snmp.conf in the cases that plant one: they name pxsha
// with a wrong pass phrase.
const std::vector<std::string> kWrongDefaults = {"defSecurityName pxsha", "defSecurityLevel authNoPriv",
                                                 "defAuthType SHA", "defAuthPassphrase wrong-auth-pass"};

struct RecordCase {
    const char* name;
    std::vector<std::string> conf;  // lines of an snmp.conf in SNMPCONFPATH; none: no configuration
    std::vector<Step> steps;
};

class UserRecordTest : public SocketLayer, public ::testing::WithParamInterface<RecordCase> {
protected:
    void SetUp() override {
        static int cases = 0;
        if (++cases > 1) GTEST_SKIP() << "needs a process of its own (run it through ctest)";
        const std::vector<std::string>& conf = GetParam().conf;
        if (!conf.empty()) {
            const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
            const fs::path root = fs::temp_directory_path() / ("pelorix-records-" + std::to_string(stamp));
            ASSERT_TRUE(fs::create_directory(root)) << root << " exists already";
            root_ = root;  // made here, so the test's own to remove
            std::ofstream file(root_ / "snmp.conf");
            for (const std::string& line : conf) file << line << "\n";
            set_env("SNMPCONFPATH", root_.string());
        }
        SocketLayer::SetUp();
    }
    void TearDown() override {
        SocketLayer::TearDown();
        std::error_code ignored;
        if (!root_.empty()) {
            fs::remove(root_ / "snmp.conf", ignored);
            fs::remove(root_, ignored);
        }
    }
    fs::path root_;
};

TEST_P(UserRecordTest, EachSessionSignsWithItsOwnKeysOrIsRefused) {
    run_steps(GetParam().steps, vector_named);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserRecordTest,
    ::testing::Values(
        // A key of another protocol beside a session without authentication
        // that named a protocol: both keep working, neither frees the other's
        // record.
        RecordCase{"AuthBesideNoAuthOfAnotherProtocol",
                   {},
                   {{Do::Open, 0, "noauth-sha512"},
                    {Do::Open, 1, "md5-right"},
                    {Do::Get, 1},
                    {Do::Fail, 0},
                    {Do::Close, 1},
                    {Do::Fail, 0},
                    {Do::Open, 1, "md5-right"},
                    {Do::Get, 1}}},
        RecordCase{"AuthBesideNoAuthOfSha256",
                   {},
                   {{Do::Open, 0, "noauth-sha256"}, {Do::Open, 1, "md5-right"}, {Do::Get, 1}, {Do::Fail, 0}}},
        RecordCase{"AuthBesideNoAuthOfConfiguredProtocol",
                   {"defAuthType SHA-256"},
                   {{Do::Open, 0, "noauth"}, {Do::Open, 1, "md5-right"}, {Do::Get, 1}, {Do::Fail, 0}}},
        // A closed session's wrong key leaves the record that a session
        // without authentication goes on holding.
        RecordCase{"ClosedWrongKeyLeavesSharedRecord",
                   {},
                   {{Do::Open, 0, "noauth-md5"},
                    {Do::Open, 1, "md5-wrong"},
                    {Do::Fail, 1},
                    {Do::Close, 1},
                    {Do::Open, 1, "md5-right"},
                    {Do::Get, 1},
                    {Do::Fail, 0}}},
        // The configuration names the user and a wrong pass phrase.
        RecordCase{"ConfiguredUserBesideRightKeys",
                   kWrongDefaults,
                   {{Do::Open, 0, "sha-right"}, {Do::Get, 0}, {Do::Refused, 1, "defaults"}, {Do::Get, 0}}},
        RecordCase{"RightKeysAfterConfiguredUser",
                   kWrongDefaults,
                   {{Do::Open, 0, "defaults"},
                    {Do::Fail, 0},
                    {Do::Refused, 1, "sha-right"},
                    {Do::Close, 0},
                    {Do::Open, 1, "sha-right"},
                    {Do::Get, 1}}},
        RecordCase{"ConfiguredUserAtSilentAgent", kWrongDefaults, {{Do::Refused, 0, "defaults-silent"}}},
        // A default localized key is not taken for the session's key.
        RecordCase{"ConfiguredLocalizedKeyUnused",
                   {"defSecurityName pxsha", "defSecurityLevel authNoPriv", "defAuthType SHA",
                    "defAuthLocalizedKey 0x000102030405060708090a0b0c0d0e0f10111213"},
                   {{Do::Refused, 0, "defaults"}}},
        // -Y on a connect after the first: applied to that session; a line
        // with a pass phrase is refused.
        RecordCase{"ConfigLinesOfLaterConnect",
                   {},
                   {{Do::Open, 0, "v2c"}, {Do::Open, 1, "y-noauth-user"}, {Do::Get, 1}}},
        RecordCase{"ConfigLinesWithPassPhrase",
                   {},
                   {{Do::Open, 0, "sha-right"},
                    {Do::Refused, 1, "y-sha-wrong"},
                    {Do::Get, 0},
                    {Do::Close, 0},
                    {Do::Refused, 1, "y-sha-wrong"},
                    {Do::Open, 0, "sha-right"},
                    {Do::Get, 0}}},
        // A line that would replace the keys of a record an open session
        // signs with is refused, whatever the connect's own version.
        RecordCase{"ConfigLinesSettingAUsersKey",
                   {},
                   {{Do::Open, 0, "sha-right"}, {Do::Refused, 1, "y-set-sha-key"}, {Do::Get, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelorix_test
