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

// One user at two levels in one process: threads read without
// authentication all along while the host's connects of that user bring a
// key (right or wrong) into the record they stand on and take it out again
// at disconnect. The readers never fail, each key signs only its own session,
// and nothing the record drops is freed under a reader (AddressSanitizer).
TEST_F(SocketLayer, KeysComeAndGoInARecordThatReadersWithoutKeysStandOn) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "Net-SNMP's user list is not guarded against exchanges on other threads";
#endif
    const auto mixed = [](const char* level, const char* pass) {
        std::vector<std::string> args = {"pelorix-test", "-v3", "-u", "pxmixed", "-l", level};
        if (pass != nullptr) args.insert(args.end(), {"-a", "MD5", "-A", pass});
        args.insert(args.end(), {"-t", "2", "-r", "1", snmpd()});
        return args;
    };
    std::atomic<int> failures{0};
    std::atomic<bool> churning{true};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t)
        readers.emplace_back([&] {
            Session session(mixed("noAuthNoPriv", nullptr));
            if (session.get() == nullptr) {
                ++failures;
                return;
            }
            while (churning) {
                Guarded out;
                if (Pelorix_get(session.get(), kSysDescr, out.data(), out.length()) != PELORIX_OK) ++failures;
            }
        });
    for (int round = 0; round < 20; ++round) {
        {
            // (No ASSERT while the readers run: they must be joined.)
            Session right(mixed("authNoPriv", kAuthPass));
            EXPECT_NE(right.get(), nullptr) << "round " << round;
            Guarded out;
            if (right.get() != nullptr) {
                EXPECT_EQ(Pelorix_get(right.get(), kSysDescr, out.data(), out.length()), PELORIX_OK)
                    << "round " << round;
            }
            Session other(mixed("authNoPriv", "wrong-auth-pass"));
            EXPECT_EQ(other.get(), nullptr) << "round " << round;
        }
        Session wrong(mixed("authNoPriv", "wrong-auth-pass"));
        EXPECT_NE(wrong.get(), nullptr) << "round " << round;
        Guarded out;
        if (wrong.get() != nullptr) {
            EXPECT_EQ(Pelorix_get(wrong.get(), kSysDescr, out.data(), out.length()), PELORIX_FAILED)
                << "round " << round;
        }
    }
    churning = false;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace pelorix_test
