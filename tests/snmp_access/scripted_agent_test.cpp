// Answers no real agent gives (surplus, missing or renamed bindings, no
// answer at all), from the scripted agent; its community picks the script.
#include "agent_env.h"

namespace pelorix_test {
namespace {

constexpr const char* kA = "1.3.6.1.4.1.55555.1.0";
constexpr const char* kB = "1.3.6.1.4.1.55555.2.0";
constexpr const char* kC = "1.3.6.1.4.1.55555.3.0";
constexpr const char* kSwallowed = "1.3.6.1.4.1.55555.9.0";

std::string binding(const char* oid, int i, int n) {
    return "iso" + std::string(oid).substr(1) + " = STRING: \"binding " + std::to_string(i) + " of " +
        std::to_string(n) + "\"";
}

std::vector<std::string> scripted_args(const char* script) {
    return {"pelorix-test", "-v2c", "-c", script, "-t", "1", "-r", "0", scripted()};
}

enum class Call { Get, Set, Gets };

struct ScriptCase {
    const char* name;
    const char* script;
    Call call;
    int count;  // OIDs for gets (kA, kB, kC, ...)
    int result;
    std::vector<std::string> texts;  // per buffer; "" means untouched
};

class ScriptedAnswerTest : public SocketLayer, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptedAnswerTest, ResultAndBuffers) {
    const ScriptCase& c = GetParam();
    Session session(scripted_args(c.script));
    ASSERT_NE(session.get(), nullptr);

    std::vector<Guarded> out(c.texts.size());
    int result = 0;
    if (c.call == Call::Get) {
        result = Pelorix_get(session.get(), kA, out[0].data(), out[0].length());
    } else if (c.call == Call::Set) {
        result = Pelorix_set(session.get(), kA, "new", 's', out[0].data(), out[0].length());
    } else {
        const char* all[] = {kA, kB, kC};
        std::vector<char*> buffers;
        for (auto& g : out) buffers.push_back(g.data());
        // A count of 0 or less must read neither array: hand it nulls.
        result = Pelorix_gets(session.get(), c.count, c.count > 0 ? all : nullptr,
                              c.count > 0 ? buffers.data() : nullptr, 256);
    }
    EXPECT_EQ(result, c.result);
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
        if (c.texts[i].empty()) EXPECT_TRUE(out[i].untouched()) << "buffer " << i;
        else EXPECT_EQ(out[i].text(), c.texts[i]) << "buffer " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptedAnswerTest,
    ::testing::Values(
        ScriptCase{"GetsOneRequestInOrder",
                   "echo",
                   Call::Gets,
                   3,
                   PELORIX_OK,
                   {binding(kA, 1, 3), binding(kB, 2, 3), binding(kC, 3, 3)}},
        ScriptCase{"GetsSurplus",
                   "surplus",
                   Call::Gets,
                   2,
                   PELORIX_SURPLUS_BINDINGS,
                   {binding(kA, 1, 2), binding(kB, 2, 2), ""}},
        ScriptCase{
            "GetsFewer", "fewer", Call::Gets, 3, PELORIX_OK, {binding(kA, 1, 3), binding(kB, 2, 3), ""}},
        ScriptCase{"GetsNoBindings", "empty", Call::Gets, 2, PELORIX_OK, {"", ""}},
        ScriptCase{"GetsCountZeroAnsweredEmpty", "empty", Call::Gets, 0, PELORIX_OK, {}},
        ScriptCase{
            "GetsCountZeroAnsweredWithBinding", "surplus", Call::Gets, 0, PELORIX_SURPLUS_BINDINGS, {}},
        ScriptCase{"GetsNegativeCountSendsNoBindings", "empty", Call::Gets, -1, PELORIX_OK, {}},
        ScriptCase{"GetSurplus", "surplus", Call::Get, 1, PELORIX_SURPLUS_BINDINGS, {binding(kA, 1, 1)}},
        ScriptCase{"GetNoBindings", "empty", Call::Get, 1, PELORIX_OK, {""}},
        ScriptCase{"SetSurplus", "surplus", Call::Set, 1, PELORIX_SURPLUS_BINDINGS, {binding(kA, 1, 1)}},
        ScriptCase{"SetNoBindings", "empty", Call::Set, 1, PELORIX_OK, {""}},
        ScriptCase{"GetTextUsesAnsweredName",
                   "renamed",
                   Call::Get,
                   1,
                   PELORIX_OK,
                   {"iso.3.6.1.4.1.55555.1.0.7 = STRING: \"binding 1 of 1\""}},
        ScriptCase{"NoAnswer", "silent", Call::Gets, 2, PELORIX_FAILED, {"", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every value type a read can bring back, and the text the dependency gives
// for it (as pelorix.h lists them), through get and through gets.
struct TypeCase {
    const char* name;
    int selector;  // the scripted agent's value for 1.3.6.1.4.1.55555.<selector>.0
    const char* value;
};

class ValueTypeTest : public SocketLayer, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ValueTypeTest, TextOfEachType) {
    const TypeCase& c = GetParam();
    Session session(scripted_args("types"));
    ASSERT_NE(session.get(), nullptr);
    const std::string oid = "1.3.6.1.4.1.55555." + std::to_string(c.selector) + ".0";
    const std::string text = "iso" + oid.substr(1) + " = " + c.value;
    Guarded out;
    ASSERT_EQ(Pelorix_get(session.get(), oid.c_str(), out.data(), out.length()), PELORIX_OK);
    EXPECT_EQ(out.text(), text);
    const char* oids[] = {kA, oid.c_str()};
    Guarded b0, b1;
    char* buffers[] = {b0.data(), b1.data()};
    ASSERT_EQ(Pelorix_gets(session.get(), 2, oids, buffers, 256), PELORIX_OK);
    EXPECT_EQ(b1.text(), text);
}

INSTANTIATE_TEST_SUITE_P(
    Types, ValueTypeTest,
    ::testing::Values(
        TypeCase{"Integer", 1, "INTEGER: 42"}, TypeCase{"NegativeInteger", 2, "INTEGER: -7"},
        TypeCase{"Counter32", 3, "Counter32: 4294967295"},
        TypeCase{"Counter64", 4, "Counter64: 1099511627781"}, TypeCase{"Gauge32", 5, "Gauge32: 7"},
        TypeCase{"TimeTicks", 6, "Timeticks: (123456) 0:20:34.56"},
        TypeCase{"IpAddress", 7, "IpAddress: 192.0.2.1"}, TypeCase{"Oid", 8, "OID: iso.3.6.1.2.1.1"},
        TypeCase{"Opaque", 10, "OPAQUE: 01 02 03 "}, TypeCase{"Null", 11, "NULL"},
        TypeCase{"NoSuchObject", 12, "No Such Object available on this agent at this OID"},
        TypeCase{"NoSuchInstance", 13, "No Such Instance currently exists at this OID"},
        TypeCase{"EndOfMibView", 14,
                 "No more variables left in this MIB View (It is past the end of the MIB tree)"},
        TypeCase{"BinaryOctetString", 15, "Hex-STRING: 00 FF 10 "}),
    [](const auto& info) { return std::string(info.param.name); });

// An OID value whose text outgrows the dependency's scratch space for OID
// text comes back whole as well.
TEST_F(SocketLayer, LongOidValueComesBackWhole) {
    Session session(scripted_args("types"));
    ASSERT_NE(session.get(), nullptr);
    std::string value = "OID: iso.3.6.1.4.1";
    for (int i = 6; i < 128; ++i) value += ".4294967295";
    Guarded out(4096);
    ASSERT_EQ(Pelorix_get(session.get(), "1.3.6.1.4.1.55555.16.0", out.data(), out.length()), PELORIX_OK);
    EXPECT_EQ(out.text(), "iso.3.6.1.4.1.55555.16.0 = " + value);
}

// The PDU type that reaches the agent: GetRequest for get and gets,
// SetRequest for set, in SNMPv1 and SNMPv2c alike.
class RequestTypeTest : public SocketLayer, public ::testing::WithParamInterface<const char*> {};

TEST_P(RequestTypeTest, GetAndGetsSendGetRequestSetSendsSetRequest) {
    Session session({"pelorix-test", GetParam(), "-c", "request", "-t", "1", "-r", "0", scripted()});
    ASSERT_NE(session.get(), nullptr);
    const std::string getText = "iso.3.6.1.4.1.55555.1.0 = STRING: \"request A0\"";
    Guarded get, set, b0, b1;
    ASSERT_EQ(Pelorix_get(session.get(), kA, get.data(), get.length()), PELORIX_OK);
    EXPECT_EQ(get.text(), getText);
    const char* oids[] = {kA, kB};
    char* buffers[] = {b0.data(), b1.data()};
    ASSERT_EQ(Pelorix_gets(session.get(), 2, oids, buffers, 256), PELORIX_OK);
    EXPECT_EQ(b0.text(), getText);
    EXPECT_EQ(b1.text(), "iso.3.6.1.4.1.55555.2.0 = STRING: \"request A0\"");
    ASSERT_EQ(Pelorix_set(session.get(), kA, "x", 's', set.data(), set.length()), PELORIX_OK);
    EXPECT_EQ(set.text(), "iso.3.6.1.4.1.55555.1.0 = STRING: \"request A3\"");
}

INSTANTIATE_TEST_SUITE_P(Versions, RequestTypeTest, ::testing::Values("-v1", "-v2c"),
                         [](const auto& info) { return std::string(info.param + 2); });

// -s names the local address the session binds to (the agent reports the
// sender); -S is no option of this Net-SNMP release and is refused.
TEST_F(SocketLayer, LocalAddressOptions) {
    Session from({"pelorix-test", "-v2c", "-c", "peer", "-s", "127.0.0.2", "-t", "1", "-r", "0", scripted()});
    ASSERT_NE(from.get(), nullptr);
    Guarded out;
    ASSERT_EQ(Pelorix_get(from.get(), kA, out.data(), out.length()), PELORIX_OK);
#ifndef _WIN32
    // Under Wine the agent sees the Windows build's requests come from
    // 127.0.0.1 whatever address the socket is bound to; it still reads.
    EXPECT_EQ(out.text(), "iso.3.6.1.4.1.55555.1.0 = STRING: \"from 127.0.0.2\"");
#endif
    Session refused({"pelorix-test", "-v2c", "-c", "peer", "-S", "127.0.0.2", scripted()});
    EXPECT_EQ(refused.get(), nullptr);
}

// Many OIDs still go out as one request (the agent numbers them out of the
// total it received).
TEST_F(SocketLayer, FiftyOidsInOneRequest) {
    Session session(scripted_args("echo"));
    ASSERT_NE(session.get(), nullptr);
    std::vector<std::string> oids;
    for (int i = 0; i < 50; ++i) oids.push_back("1.3.6.1.4.1.55555.1." + std::to_string(i));
    std::vector<const char*> texts;
    for (auto& o : oids) texts.push_back(o.c_str());
    std::vector<Guarded> out(50);
    std::vector<char*> buffers;
    for (auto& g : out) buffers.push_back(g.data());
    ASSERT_EQ(Pelorix_gets(session.get(), 50, texts.data(), buffers.data(), 256), PELORIX_OK);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(out[i].text(), binding(oids[i].c_str(), i + 1, 50));
}

// An exchange that is never answered fails after the session's time-out
// and retries, and the session keeps working.
TEST_F(SocketLayer, UnansweredExchangeFailsAndSessionStaysUsable) {
    Session session(scripted_args("echo"));
    ASSERT_NE(session.get(), nullptr);
    Guarded out;
    EXPECT_EQ(Pelorix_get(session.get(), kSwallowed, out.data(), out.length()), PELORIX_FAILED);
    EXPECT_EQ(Pelorix_set(session.get(), kSwallowed, "x", 's', out.data(), out.length()), PELORIX_FAILED);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(Pelorix_get(session.get(), kA, out.data(), out.length()), PELORIX_OK);
    EXPECT_EQ(out.text(), binding(kA, 1, 1));
}

}  // namespace
}  // namespace pelorix_test
