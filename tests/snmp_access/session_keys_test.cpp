// Sessions in one process that name one SNMPv3 user with different pass
// phrases, against the real snmpd.
#include "agent_env.h"
#include "session_steps.h"

#include <atomic>
#include <thread>

namespace pelorix_test {
namespace {

constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
constexpr const char* kDescrText = "iso.3.6.1.2.1.1.1.0 = STRING: \"Pelorix loopback agent\"";

// Sessions in one process naming the same user at the same agent: each uses
// the keys of its own vector, whatever the others did before or beside it.
// A session that would need other keys than an open one for that user is
// refused at connect (the dependency keeps one key set per user and agent).
Credentials keys_named(const std::string& name) {
    Credentials c = kAuthPriv;
    if (name == "wrong-auth") c.authPass = "wrong-auth-pass";
    if (name == "wrong-priv") c.privPass = "wrong-priv-pass";
    return c;
}

struct KeyCase {
    const char* name;
    std::vector<Step> steps;
};

class SessionKeysTest : public SocketLayer, public ::testing::WithParamInterface<KeyCase> {};

// Open and Refused steps name the keys: "right", "wrong-auth" or "wrong-priv".
TEST_P(SessionKeysTest, EachSessionUsesItsOwnKeys) {
    run_steps(GetParam().steps, [](const std::string& keys) { return v3_args(keys_named(keys), snmpd()); });
}

INSTANTIATE_TEST_SUITE_P(Sequences, SessionKeysTest,
                         ::testing::Values(KeyCase{"RightThenWrong",
                                                   {{Do::Open, 0, "right"},
                                                    {Do::Get, 0, ""},
                                                    {Do::Close, 0, ""},
                                                    {Do::Open, 1, "wrong-auth"},
                                                    {Do::Fail, 1, ""},
                                                    {Do::Close, 1, ""},
                                                    {Do::Open, 1, "wrong-priv"},
                                                    {Do::Fail, 1, ""},
                                                    {Do::Close, 1, ""},
                                                    {Do::Open, 0, "right"},
                                                    {Do::Get, 0, ""}}},
                                           KeyCase{"WrongThenRight",
                                                   {{Do::Open, 0, "wrong-auth"},
                                                    {Do::Fail, 0, ""},
                                                    {Do::Close, 0, ""},
                                                    {Do::Open, 0, "wrong-priv"},
                                                    {Do::Fail, 0, ""},
                                                    {Do::Close, 0, ""},
                                                    {Do::Open, 1, "right"},
                                                    {Do::Get, 1, ""}}},
                                           KeyCase{"WrongBesideOpenRight",
                                                   {{Do::Open, 0, "right"},
                                                    {Do::Get, 0, ""},
                                                    {Do::Refused, 1, "wrong-auth"},
                                                    {Do::Get, 0, ""},
                                                    {Do::Refused, 2, "wrong-priv"},
                                                    {Do::Get, 0, ""},
                                                    {Do::Open, 1, "right"},
                                                    {Do::Get, 1, ""},
                                                    {Do::Close, 0, ""},
                                                    {Do::Get, 1, ""},
                                                    {Do::Close, 1, ""},
                                                    {Do::Open, 2, "wrong-auth"},
                                                    {Do::Fail, 2, ""}}},
                                           KeyCase{"RightBesideOpenWrong",
                                                   {{Do::Open, 0, "wrong-priv"},
                                                    {Do::Fail, 0, ""},
                                                    {Do::Refused, 1, "right"},
                                                    {Do::Close, 0, ""},
                                                    {Do::Open, 1, "right"},
                                                    {Do::Get, 1, ""}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Records come and go (made at connect, taken out at disconnect) while other
// threads' exchanges walk the same user list for their own user: a record
// taken out must stay readable for them (AddressSanitizer would see it freed).
// ThreadSanitizer reports the dependency's own unguarded list (a record
// linked in by a connect while an exchange walks the list), which no caller
// can lock without stalling connects behind slow exchanges.
TEST_F(SocketLayer, UserRecordsComeAndGoBesideExchangesOnOtherThreads) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "Net-SNMP's user list is not guarded against exchanges on other threads";
#endif
    std::atomic<int> failures{0};
    std::atomic<bool> churning{true};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            Session session(v3_args(kAuthPriv512, snmpd()));
            if (session.get() == nullptr) {
                ++failures;
                return;
            }
            for (int round = 0; round < 200 && churning; ++round) {
                Guarded out;
                if (Pelorix_get(session.get(), kSysDescr, out.data(), out.length()) != PELORIX_OK) ++failures;
            }
        });
    for (int round = 0; round < 20; ++round) {
        Session right(v3_args(keys_named("right"), snmpd()));
        EXPECT_NE(right.get(), nullptr) << "round " << round;
        Session wrong(v3_args(keys_named("wrong-auth"), snmpd()));
        EXPECT_EQ(wrong.get(), nullptr) << "round " << round;
    }
    churning = false;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace pelorix_test
