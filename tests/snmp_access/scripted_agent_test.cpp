// Answers no real agent gives (surplus, missing or renamed bindings, no
// answer at all), from the scripted agent; its community picks the script.
#include "agent_env.h"

namespace pelorix_test {
namespace {

constexpr const char *kA = "1.3.6.1.4.1.55555.1.0";
constexpr const char *kB = "1.3.6.1.4.1.55555.2.0";
constexpr const char *kC = "1.3.6.1.4.1.55555.3.0";
constexpr const char *kSwallowed = "1.3.6.1.4.1.55555.9.0";

std::string binding(const char *oid, int i, int n) {
    return "iso" + std::string(oid).substr(1) + " = STRING: \"binding " + std::to_string(i) + " of " +
           std::to_string(n) + "\"";
}

std::vector<std::string> scripted_args(const char *script) {
    return {"pelorix-test", "-v2c", "-c", script, "-t", "1", "-r", "0", scripted()};
}

enum class Call { Get, Set, Gets };

struct ScriptCase {
    const char *name;
    const char *script;
    Call call;
    int count;  // OIDs for gets (kA, kB, kC, ...)
    int result;
    std::vector<std::string> texts;  // per buffer; "" means untouched
};

class ScriptedAnswerTest : public SocketLayer, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptedAnswerTest, ResultAndBuffers) {
    const ScriptCase &c = GetParam();
    Session session(scripted_args(c.script));
    ASSERT_NE(session.get(), nullptr);

    std::vector<Guarded> out(c.texts.size());
    int result = 0;
    if (c.call == Call::Get) {
        result = Pelorix_get(session.get(), kA, out[0].data(), out[0].length());
    } else if (c.call == Call::Set) {
        result = Pelorix_set(session.get(), kA, "new", 's', out[0].data(), out[0].length());
    } else {
        const char *all[] = {kA, kB, kC};
        std::vector<char *> buffers;
        for (auto &g : out) buffers.push_back(g.data());
        // A count of 0 or less must read neither array: hand it nulls.
        result = Pelorix_gets(session.get(), c.count, c.count > 0 ? all : nullptr,
                              c.count > 0 ? buffers.data() : nullptr, 256);
    }
    EXPECT_EQ(result, c.result);
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
        if (c.texts[i].empty())
            EXPECT_TRUE(out[i].untouched()) << "buffer " << i;
        else
            EXPECT_EQ(out[i].text(), c.texts[i]) << "buffer " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptedAnswerTest,
    ::testing::Values(
        ScriptCase{"GetsOneRequestInOrder", "echo", Call::Gets, 3, PELORIX_OK,
                   {binding(kA, 1, 3), binding(kB, 2, 3), binding(kC, 3, 3)}},
        ScriptCase{"GetsSurplus", "surplus", Call::Gets, 2, PELORIX_SURPLUS_BINDINGS,
                   {binding(kA, 1, 2), binding(kB, 2, 2), ""}},
        ScriptCase{"GetsFewer", "fewer", Call::Gets, 3, PELORIX_OK, {binding(kA, 1, 3), binding(kB, 2, 3), ""}},
        ScriptCase{"GetsNoBindings", "empty", Call::Gets, 2, PELORIX_OK, {"", ""}},
        ScriptCase{"GetsCountZeroAnsweredEmpty", "empty", Call::Gets, 0, PELORIX_OK, {}},
        ScriptCase{"GetsCountZeroAnsweredWithBinding", "surplus", Call::Gets, 0, PELORIX_SURPLUS_BINDINGS, {}},
        ScriptCase{"GetsNegativeCountSendsNoBindings", "empty", Call::Gets, -1, PELORIX_OK, {}},
        ScriptCase{"GetSurplus", "surplus", Call::Get, 1, PELORIX_SURPLUS_BINDINGS, {binding(kA, 1, 1)}},
        ScriptCase{"GetNoBindings", "empty", Call::Get, 1, PELORIX_OK, {""}},
        ScriptCase{"SetSurplus", "surplus", Call::Set, 1, PELORIX_SURPLUS_BINDINGS, {binding(kA, 1, 1)}},
        ScriptCase{"SetNoBindings", "empty", Call::Set, 1, PELORIX_OK, {""}},
        ScriptCase{"GetTextUsesAnsweredName", "renamed", Call::Get, 1, PELORIX_OK,
                   {"iso.3.6.1.4.1.55555.1.0.7 = STRING: \"binding 1 of 1\""}},
        ScriptCase{"NoAnswer", "silent", Call::Gets, 2, PELORIX_FAILED, {"", ""}}),
    [](const auto &info) { return std::string(info.param.name); });

// Many OIDs still go out as one request (the agent numbers them out of the
// total it received).
TEST_F(SocketLayer, FiftyOidsInOneRequest) {
    Session session(scripted_args("echo"));
    ASSERT_NE(session.get(), nullptr);
    std::vector<std::string> oids;
    for (int i = 0; i < 50; ++i) oids.push_back("1.3.6.1.4.1.55555.1." + std::to_string(i));
    std::vector<const char *> texts;
    for (auto &o : oids) texts.push_back(o.c_str());
    std::vector<Guarded> out(50);
    std::vector<char *> buffers;
    for (auto &g : out) buffers.push_back(g.data());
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
