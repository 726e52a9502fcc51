// An SNMPv3 agent reinstalled under its old engine ID, whose boot count went
// back (its persistent state was wiped). The fixture runs the engine as it
// was (100 boots) and as it came back (1 boot) as two agents. While sessions
// of ours use the engine, the dependency's replay protection stands: calls
// to the agent as it came back fail. Once none does, the next connect learns
// the engine afresh, as a new process would.
#include "agent_env.h"

namespace pelorix_test {
namespace {

constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";

enum class Do { OpenBefore, OpenAfter, Get, Fail, Close };
struct Step {
    Do what;
    int slot;
};

struct ReinstallCase {
    const char* name;
    std::vector<Step> steps;
};

class ReinstalledAgentTest : public SocketLayer, public ::testing::WithParamInterface<ReinstallCase> {};

TEST_P(ReinstalledAgentTest, ReachedAgainOnceNoSessionUsesItsEngine) {
    std::unique_ptr<Session> slots[3];
    int index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        std::unique_ptr<Session>& slot = slots[step.slot];
        Guarded out;
        switch (step.what) {
            case Do::OpenBefore:
            case Do::OpenAfter: {
                const char* agent =
                    step.what == Do::OpenBefore ? "engine-before/snmpd" : "engine-after/snmpd";
                slot = std::make_unique<Session>(v3_args(kAuthPriv, agent_address(agent)));
                ASSERT_NE(slot->get(), nullptr);
                break;
            }
            case Do::Get:
                ASSERT_EQ(Pelorix_get(slot->get(), kSysDescr, out.data(), out.length()), PELORIX_OK);
                EXPECT_NE(out.text().find("Pelorix loopback agent"), std::string::npos) << out.text();
                break;
            case Do::Fail:
                EXPECT_EQ(Pelorix_get(slot->get(), kSysDescr, out.data(), out.length()), PELORIX_FAILED);
                EXPECT_TRUE(out.untouched());
                break;
            case Do::Close: slot.reset(); break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ReinstalledAgentTest,
    ::testing::Values(
        ReinstallCase{"AfterEverySessionClosed",
                      {{Do::OpenBefore, 0}, {Do::Get, 0}, {Do::Close, 0}, {Do::OpenAfter, 1}, {Do::Get, 1}}},
        ReinstallCase{"BesideAnOpenSession",
                      {{Do::OpenBefore, 0},
                       {Do::Get, 0},
                       {Do::OpenAfter, 1},
                       {Do::Fail, 1},
                       {Do::Get, 0},
                       {Do::Close, 0},
                       {Do::Fail, 1},
                       {Do::Close, 1},
                       {Do::OpenAfter, 2},
                       {Do::Get, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelorix_test
