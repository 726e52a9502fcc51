// Connects with every option family that makes the parser allocate, opened
// or refused, again and again. In the AddressSanitizer build LeakSanitizer
// then looks for anything left unreachable; elsewhere the table still shows
// that each vector opens (and reads) or is refused as it should.
#include "agent_env.h"

#if defined(__SANITIZE_ADDRESS__)
#define PELORIX_TEST_LEAKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELORIX_TEST_LEAKS 1
#endif
#endif
#ifdef PELORIX_TEST_LEAKS
#include <sanitizer/lsan_interface.h>
#endif

namespace pelorix_test {
namespace {

constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
constexpr int kRounds = 20;

struct LeakCase {
    const char* name;
    std::vector<std::string> options;  // between the program name and the agent
    bool opens;
    bool reads;  // the session reads sysDescr (else its credentials do not fit: no read)
};

class ConnectLeakTest : public SocketLayer, public ::testing::WithParamInterface<LeakCase> {};

TEST_P(ConnectLeakTest, NothingLeftBehindPerConnect) {
    const LeakCase& c = GetParam();
    std::vector<std::string> args = {"pelorix-test"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-t", "2", "-r", "1", snmpd()});
    // The first connect initialises the dependency once for the process;
    // what that keeps stays reachable and is not a per-connect leak.
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Session session(args);
        ASSERT_EQ(session.get() != nullptr, c.opens);
        if (!c.reads) continue;
        Guarded out;
        EXPECT_EQ(Pelorix_get(session.get(), kSysDescr, out.data(), out.length()), PELORIX_OK);
    }
#ifdef PELORIX_TEST_LEAKS
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer's report is above";
#endif
}

const std::string kAuthPass = "pelorix-auth-pass";
const std::string kEngine = "0x80001f8880aabbccddeeff0011";
const std::string kKey = "0x0102030405060708090a0b0c0d0e0f10";

INSTANTIATE_TEST_SUITE_P(
    OptionFamilies, ConnectLeakTest,
    ::testing::Values(
        LeakCase{"CommunityTwice", {"-v2c", "-c", "nobody", "-c", "public"}, true, true},
        LeakCase{"LocalAddress", {"-v2c", "-c", "public", "-s", "127.0.0.1"}, true, true},
        LeakCase{"AuthPassPhraseWithoutProtocol",
                 {"-v3", "-l", "authNoPriv", "-u", "pxuser", "-A", kAuthPass},
                 true,
                 true},
        LeakCase{"AuthProtocolAndPassPhrase",
                 {"-v3", "-l", "authNoPriv", "-u", "pxuser", "-a", "MD5", "-A", kAuthPass},
                 true,
                 true},
        LeakCase{"PrivPassPhraseWithoutProtocol",
                 {"-v3", "-l", "authNoPriv", "-u", "pxuser", "-a", "MD5", "-A", kAuthPass, "-X",
                  "pelorix-priv-pass"},
                 true,
                 true},
        LeakCase{"EngineIds",
                 {"-v3", "-l", "noAuthNoPriv", "-u", "pxuser", "-e", kEngine, "-E", kEngine},
                 true,
                 false},
        LeakCase{"LocalizedKeys",
                 {"-v3", "-l", "authNoPriv", "-u", "pxuser", "-a", "MD5", "-3k", kKey, "-3K", kKey},
                 true,
                 false},
        LeakCase{"TransportSettingRefusedAtOpen", {"-v2c", "-c", "public", "-T", "unknown=1"}, false, false},
        LeakCase{"RefusedAfterAllocations",
                 {"-v3", "-e", kEngine, "-3k", kKey, "-A", kAuthPass, "-c", "public", "-Q"},
                 false,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelorix_test
