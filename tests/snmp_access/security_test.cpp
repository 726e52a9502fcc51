// SNMPv3 against the real snmpd: security levels and protocols, bad
// credentials, and the TCP and UDP/IPv6 transports.
#include "agent_env.h"

namespace pelorix_test {
namespace {

constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
// The whole line is compared, so the agent's configured sysDescr and the numeric "iso." form of
// the OID both have to match this text exactly.
constexpr const char* kDescrText = "iso.3.6.1.2.1.1.1.0 = STRING: \"Pelorix loopback agent\"";

struct SecurityCase {
    const char* name;
    Credentials credentials;
    // Wrong credentials still open a session and only show up in the get, so a vector that connect
    // itself refuses cannot be a row here: the test asserts a session first.
    int result;  // of a get of sysDescr on the session the vector opens
};

class SecurityTest : public SocketLayer, public ::testing::WithParamInterface<SecurityCase> {};

// A refused credential never hangs past the vector's one-second try: the
// ctest time-out would catch it long before the dependency's defaults (6 s).
TEST_P(SecurityTest, GetOverUdp) {
    Session session(v3_args(GetParam().credentials, snmpd()));
    ASSERT_NE(session.get(), nullptr);
    Guarded out;
    EXPECT_EQ(Pelorix_get(session.get(), kSysDescr, out.data(), out.length()), GetParam().result);
    // A failed get must leave the buffer as it was, so a caller never takes leftover or partial
    // text for an answer.
    if (GetParam().result == PELORIX_OK) EXPECT_EQ(out.text(), kDescrText);
    else EXPECT_TRUE(out.untouched());
}

// Credentials run user, level, authentication protocol and pass phrase, privacy protocol and pass
// phrase, with "" where the level uses none. Failing rows stay close to a working one so that the
// cause is clear: pxsha reads at authNoPriv above, so its authPriv row fails over the privacy it
// asks for. Row names become test names, so they must be unique and hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Users, SecurityTest,
    ::testing::Values(
        SecurityCase{"AuthPrivSha256Aes128", kAuthPriv, PELORIX_OK},
        SecurityCase{"AuthPrivSha512Aes256",
                     {"pxpriv512", "authPriv", "SHA-512", kAuthPass, "AES-256", kPrivPass},
                     PELORIX_OK},
        SecurityCase{"AuthNoPrivSha", {"pxsha", "authNoPriv", "SHA", kAuthPass, "", ""}, PELORIX_OK},
        SecurityCase{"AuthNoPrivMd5", {"pxuser", "authNoPriv", "MD5", kAuthPass, "", ""}, PELORIX_OK},
        SecurityCase{"NoAuthNoPriv", {"pxnoauth", "noAuthNoPriv", "", "", "", ""}, PELORIX_OK},
        // The agent cannot decrypt: it drops the request, the try times out.
        SecurityCase{"WrongPrivacyPassPhrase",
                     {"pxpriv", "authPriv", "SHA-256", kAuthPass, "AES", "wrong-priv-pass"},
                     PELORIX_FAILED},
        SecurityCase{"WrongAuthenticationPassPhrase",
                     {"pxpriv", "authPriv", "SHA-256", "wrong-auth-pass", "AES", kPrivPass},
                     PELORIX_FAILED},
        SecurityCase{"WrongAuthenticationProtocol",
                     {"pxpriv", "authPriv", "SHA-512", kAuthPass, "AES", kPrivPass},
                     PELORIX_FAILED},
        SecurityCase{
            "UnknownUser", {"pxnobody", "authPriv", "SHA-256", kAuthPass, "AES", kPrivPass}, PELORIX_FAILED},
        SecurityCase{"PrivacyForAuthOnlyUser",
                     {"pxsha", "authPriv", "SHA", kAuthPass, "AES", kPrivPass},
                     PELORIX_FAILED}),
    [](const auto& info) { return std::string(info.param.name); });

struct TransportCase {
    const char* name;
    const char* transport;
    // True reads as the kAuthPriv user, false with the community "public".
    bool v3;
};

class TransportTest : public SocketLayer, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(TransportTest, GetAndGets) {
    // The skip returns from the test before a session is opened; without it, a host lacking ::1
    // would report failures.
    if (std::string(GetParam().transport) == "udp6" && !snmpd_has_udp6())
        GTEST_SKIP() << "this host has no IPv6 loopback; the agent does not listen on ::1";
    const std::string agent = snmpd_over(GetParam().transport);
    Session session(GetParam().v3 ? v3_args(kAuthPriv, agent) : v2c("public", agent));
    ASSERT_NE(session.get(), nullptr) << agent;
    Guarded out;
    ASSERT_EQ(Pelorix_get(session.get(), kSysDescr, out.data(), out.length()), PELORIX_OK);
    EXPECT_EQ(out.text(), kDescrText);
    const char* oids[] = {kSysDescr, "1.3.6.1.2.1.1.3.0"};
    Guarded b0, b1;
    char* buffers[] = {b0.data(), b1.data()};
    // The one length, 256, applies to both buffers, so each must hold at least that many bytes.
    ASSERT_EQ(Pelorix_gets(session.get(), 2, oids, buffers, 256), PELORIX_OK);
    EXPECT_EQ(b0.text(), kDescrText);
    // The uptime differs on every run, so only the start is checked: rfind from position 0 can
    // match nowhere else, giving 0 for "iso.3.6.1.2.1.1.3.0 = Timeticks: (123456) 0:20:34.56" and
    // npos for other text.
    EXPECT_EQ(b1.text().rfind("iso.3.6.1.2.1.1.3.0 = Timeticks: ", 0), 0u) << b1.text();
}

INSTANTIATE_TEST_SUITE_P(Transports, TransportTest,
                         ::testing::Values(TransportCase{"TcpV2c", "tcp", false},
                                           TransportCase{"TcpAuthPriv", "tcp", true},
                                           TransportCase{"Udp6V2c", "udp6", false},
                                           TransportCase{"Udp6AuthPriv", "udp6", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelorix_test
