// An SNMPv3 agent reinstalled under its old engine ID, whose boot count went
// back (its persistent state was wiped). The fixture runs the engine as it
// was (100 boots) and as it came back (1 boot) as two agents. While sessions
// of ours use the engine, the dependency's replay protection stands: calls
// to the agent as it came back fail. Once none does, the next connect learns
// the engine afresh, as a new process would.
#include "agent_env.h"
#include "session_steps.h"

namespace pelorix_test {
namespace {

struct ReinstallCase {
    const char* name;
    std::vector<Step> steps;
};

class ReinstalledAgentTest : public SocketLayer, public ::testing::WithParamInterface<ReinstallCase> {};

// Open steps name the agent: "engine-before" or "engine-after".
TEST_P(ReinstalledAgentTest, ReachedAgainOnceNoSessionUsesItsEngine) {
    run_steps(GetParam().steps, [](const std::string& agent) {
        return v3_args(kAuthPriv, agent_address((agent + "/snmpd").c_str()));
    });
}

INSTANTIATE_TEST_SUITE_P(Sequences, ReinstalledAgentTest,
                         ::testing::Values(ReinstallCase{"AfterEverySessionClosed",
                                                         {{Do::Open, 0, "engine-before"},
                                                          {Do::Get, 0},
                                                          {Do::Close, 0},
                                                          {Do::Open, 1, "engine-after"},
                                                          {Do::Get, 1}}},
                                           ReinstallCase{"BesideAnOpenSession",
                                                         {{Do::Open, 0, "engine-before"},
                                                          {Do::Get, 0},
                                                          {Do::Open, 1, "engine-after"},
                                                          {Do::Fail, 1},
                                                          {Do::Get, 0},
                                                          {Do::Close, 0},
                                                          {Do::Fail, 1},
                                                          {Do::Close, 1},
                                                          {Do::Open, 2, "engine-after"},
                                                          {Do::Get, 2}}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelorix_test
