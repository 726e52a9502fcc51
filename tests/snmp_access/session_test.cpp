// Session life: socket layer, connect from argument vectors, disconnect.
#include "agent_env.h"

#include <cstdint>

namespace pelorix_test {
namespace {

constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
constexpr const char* kMissing = "1.3.6.1.2.1.1.99.0";

using SessionTest = SocketLayer;

TEST_F(SessionTest, StartupReportsReadySocketLayerAndCanRepeat) {
    // SetUp already started it once; a second bracket works as well.
    EXPECT_NE(Pelorix_startup(), 0);
    Pelorix_shutdown();
}

TEST_F(SessionTest, DisconnectOfNullIsNonZero) { EXPECT_EQ(Pelorix_disconnect(nullptr), 1); }

// Handles that are not open sessions: closed before, or never handed out
// (readable memory of the host's, or none at all). Neither is closed or touched, and the
// session that is open keeps working.
TEST_F(SessionTest, DisconnectOfAnythingButAnOpenSessionClosesNothing) {
    Session open(v2c("public", snmpd()));
    ASSERT_NE(open.get(), nullptr);
    ArgVector args(v2c("public", snmpd()));
    Pelorix_session* closed = Pelorix_connect(args.argc(), args.argv());
    ASSERT_NE(closed, nullptr);
    ASSERT_EQ(Pelorix_disconnect(closed), 1);

    std::vector<unsigned char> foreign(512, 0xA5);
    const std::vector<unsigned char> before = foreign;
    EXPECT_EQ(Pelorix_disconnect(closed), PELORIX_NO_SESSION);
    EXPECT_EQ(Pelorix_disconnect(reinterpret_cast<Pelorix_session*>(foreign.data())), PELORIX_NO_SESSION);
    // Memory no process may read (and no handle: those are aligned to 16):
    // compared, never touched.
    EXPECT_EQ(Pelorix_disconnect(reinterpret_cast<Pelorix_session*>(std::uintptr_t{8})), PELORIX_NO_SESSION);
    EXPECT_EQ(foreign, before);
    Guarded out;
    EXPECT_EQ(Pelorix_get(open.get(), kSysDescr, out.data(), out.length()), PELORIX_OK);
}

TEST_F(SessionTest, ConnectAndDisconnect) {
    ArgVector args(v2c("public", snmpd()));
    Pelorix_session* session = Pelorix_connect(args.argc(), args.argv());
    ASSERT_NE(session, nullptr);
    Guarded out;
    EXPECT_EQ(Pelorix_get(session, kSysDescr, out.data(), out.length()), PELORIX_OK);
    EXPECT_EQ(Pelorix_disconnect(session), 1);
}

struct ConnectCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the loopback snmpd
    bool opens;
};

class ConnectTest : public SocketLayer, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectTest, OpensOnlyForAcceptedVectors) {
    std::vector<std::string> args = GetParam().args;
    for (auto& a : args)
        if (a == "@") a = snmpd();
    Session session(args);
    if (!GetParam().opens) {
        EXPECT_EQ(session.get(), nullptr);
        return;
    }
    ASSERT_NE(session.get(), nullptr);
    Guarded out;
    EXPECT_EQ(Pelorix_get(session.get(), kSysDescr, out.data(), out.length()), PELORIX_OK);
    EXPECT_NE(out.text().find("Pelorix loopback agent"), std::string::npos) << out.text();
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, ConnectTest,
    ::testing::Values(
        ConnectCase{"NoAgent", {"px", "-v2c", "-c", "public"}, false},
        ConnectCase{"UnknownOption", {"px", "-Q", "@"}, false},
        ConnectCase{"BadVersion", {"px", "-v", "9", "-c", "public", "@"}, false},
        ConnectCase{"BadTimeout", {"px", "-t", "soon", "-c", "public", "@"}, false},
        ConnectCase{"VersionRequest", {"px", "-V", "@"}, false},
        ConnectCase{"UnopenableAgent", {"px", "-v2c", "-c", "public", "udp:300.300.300.300:161"}, false},
        // SNMPv3 discovers the agent's engine at connect: no agent, no session.
        ConnectCase{
            "V3WithoutAnswer",
            {"px", "-v3", "-l", "noAuthNoPriv", "-u", "pxnoauth", "-t", "1", "-r", "0", "udp:127.0.0.1:9"},
            false},
        ConnectCase{"ExtraArgumentsBehindAgent",
                    {"px", "-v2c", "-c", "public", "-t", "2", "@", "1.3.6.1.2.1.1.1.0", "more"},
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// No vector, or a count of 0 in front of one: nothing is read past the count,
// so the agent address behind it opens nothing.
TEST_F(SessionTest, ConnectWithoutVectorOpensNothing) {
    const std::string agent = snmpd();
    char* args[] = {const_cast<char*>("px"), const_cast<char*>(agent.c_str()), nullptr};
    EXPECT_EQ(Pelorix_connect(0, args), nullptr);
    EXPECT_EQ(Pelorix_connect(-1, args), nullptr);
    EXPECT_EQ(Pelorix_connect(2, nullptr), nullptr);
    char* holed[] = {const_cast<char*>("px"), nullptr, const_cast<char*>(agent.c_str()), nullptr};
    EXPECT_EQ(Pelorix_connect(3, holed), nullptr);
    Session session(v2c("public", agent));  // and the next connect is unharmed
    EXPECT_NE(session.get(), nullptr);
}

// A handle disconnected before stays dead when the next session opens (the
// dependency's allocator may well put that session at the same address):
// a second disconnect of it closes nothing, and a read through it sends
// nothing, so the new session is untouched.
TEST_F(SessionTest, HandleOfAClosedSessionNeverReachesALaterOne) {
    ArgVector args(v2c("public", snmpd()));
    Pelorix_session* closed = Pelorix_connect(args.argc(), args.argv());
    ASSERT_NE(closed, nullptr);
    ASSERT_EQ(Pelorix_disconnect(closed), 1);
    Session later(v2c("public", snmpd()));
    ASSERT_NE(later.get(), nullptr);
    EXPECT_NE(later.get(), closed) << "handles are never handed out twice";
    Guarded out;
    EXPECT_EQ(Pelorix_get(closed, kSysDescr, out.data(), out.length()), PELORIX_NO_SESSION);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(Pelorix_disconnect(closed), PELORIX_NO_SESSION);
    EXPECT_EQ(Pelorix_get(later.get(), kSysDescr, out.data(), out.length()), PELORIX_OK);
}

// The community and pass phrase must survive the connect: a host may pass
// literals (read-only storage) and may keep its vector for the next connect.
TEST_F(SessionTest, CredentialsGivenAsLiteralsAreNotWritten) {
    const std::string agent = snmpd();
    char* args[] = {const_cast<char*>("px"),     const_cast<char*>("-v2c"),        const_cast<char*>("-c"),
                    const_cast<char*>("public"), const_cast<char*>(agent.c_str()), nullptr};
    Pelorix_session* session = Pelorix_connect(5, args);
    ASSERT_NE(session, nullptr);
    Pelorix_disconnect(session);

    char* v3args[] = {const_cast<char*>("px"),          const_cast<char*>("-v3"),
                      const_cast<char*>("-l"),          const_cast<char*>("authPriv"),
                      const_cast<char*>("-u"),          const_cast<char*>("pxpriv"),
                      const_cast<char*>("-a"),          const_cast<char*>("SHA-256"),
                      const_cast<char*>("-A"),          const_cast<char*>("pelorix-auth-pass"),
                      const_cast<char*>("-x"),          const_cast<char*>("AES"),
                      const_cast<char*>("-X"),          const_cast<char*>("pelorix-priv-pass"),
                      const_cast<char*>(agent.c_str()), nullptr};
    session = Pelorix_connect(15, v3args);
    ASSERT_NE(session, nullptr);
    Guarded out;
    EXPECT_EQ(Pelorix_get(session, kSysDescr, out.data(), out.length()), PELORIX_OK);
    Pelorix_disconnect(session);
}

// -c, -A and -X: the dependency's own parser would wipe each of them.
enum class Secret { Community, AuthPassPhrase, PrivPassPhrases };
class StoredCredentialsTest : public SocketLayer, public ::testing::WithParamInterface<Secret> {};

TEST_P(StoredCredentialsTest, HostVectorIsUnchangedAndServesASecondConnect) {
    ArgVector args(GetParam() == Secret::Community            ? v2c("public", snmpd())
                       : GetParam() == Secret::AuthPassPhrase ? v3(snmpd())
                                                              : v3_args(kAuthPriv, snmpd()));
    for (int round = 0; round < 2; ++round) {
        Pelorix_session* session = Pelorix_connect(args.argc(), args.argv());
        ASSERT_NE(session, nullptr) << "round " << round;
        Guarded out;
        EXPECT_EQ(Pelorix_get(session, kSysDescr, out.data(), out.length()), PELORIX_OK) << "round " << round;
        Pelorix_disconnect(session);
        EXPECT_EQ(args.current(), args.strings()) << "round " << round;
        EXPECT_TRUE(args.pointers_unchanged()) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, StoredCredentialsTest,
                         ::testing::Values(Secret::Community, Secret::AuthPassPhrase,
                                           Secret::PrivPassPhrases),
                         [](const auto& info) {
                             return info.param == Secret::Community     ? "v2cCommunity"
                                 : info.param == Secret::AuthPassPhrase ? "v3PassPhrase"
                                                                        : "v3AuthAndPrivPassPhrases";
                         });

// Connects with different vectors in one process, a refused one in between
// that stops inside an option cluster: each session gets its own vector's
// settings and nothing of the previous vector (whose storage is gone).
TEST_F(SessionTest, SuccessiveVectorsInOneProcessDoNotLeakIntoEachOther) {
    const std::string agent = snmpd();
    struct Step {
        std::vector<std::string> args;
        bool opens;
        int missingRead;  // result of a read of a missing object: v1 fails, v2c succeeds
    };
    const Step steps[] = {
        {v1("public", agent), true, PELORIX_FAILED},
        {{"px", "-Qx", agent}, false, 0},
        {v2c("public", agent), true, PELORIX_OK},
        {{"px", "-v1", "-Cv", "-c", "public", agent}, false, 0},
        {v1("public", agent), true, PELORIX_FAILED},
        {{"px", "-v2c", "-c", "public", agent}, true, PELORIX_OK},
        {v3(agent), true, PELORIX_OK},
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        Session session(step.args);
        if (!step.opens) {
            EXPECT_EQ(session.get(), nullptr);
            continue;
        }
        ASSERT_NE(session.get(), nullptr);
        Guarded out;
        EXPECT_EQ(Pelorix_get(session.get(), kMissing, out.data(), out.length()), step.missingRead);
    }
}

// Several sessions open at once, each with its own settings.
TEST_F(SessionTest, SeveralSessionsAtOnce) {
    const std::string agent = snmpd();
    Session first(v1("public", agent)), second(v2c("public", agent));
    ASSERT_NE(first.get(), nullptr);
    ASSERT_NE(second.get(), nullptr);
    Guarded a, b;
    EXPECT_EQ(Pelorix_get(first.get(), kMissing, a.data(), a.length()), PELORIX_FAILED);
    EXPECT_EQ(Pelorix_get(second.get(), kMissing, b.data(), b.length()), PELORIX_OK);
    EXPECT_EQ(Pelorix_get(first.get(), kSysDescr, a.data(), a.length()), PELORIX_OK);
}

}  // namespace
}  // namespace pelorix_test
