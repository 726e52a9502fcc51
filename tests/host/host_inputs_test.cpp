// The host program's inputs: an arrival plan file is read into pushes (the
// lost audio counted into the sender's places, the run time kept) or
// refused with one line naming the line and what is accepted; a list of
// delivery modes gives each mode its settings and the prefix of its files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "delivery_modes.h"
#include "plan_file.h"
#include "tolvane.h"

namespace {

// A plan file of its own, removed at the end. Cases run as processes of
// their own at the same time, often with the same addresses: the name
// holds the process too.
class PlanText {
public:
    explicit PlanText(const std::string& text)
        : path_(std::filesystem::temp_directory_path() /
                ("host_inputs_test_" + std::to_string(ProcessId()) + "_" +
                 std::to_string(reinterpret_cast<uintptr_t>(this)) + ".plan")) {
        std::ofstream(path_) << text;
    }
    ~PlanText() { std::filesystem::remove(path_); }
    std::string Path() const { return path_.string(); }

private:
    static unsigned long ProcessId() {
#ifdef _WIN32
        return GetCurrentProcessId();
#else
        return static_cast<unsigned long>(getpid());
#endif
    }
    std::filesystem::path path_;
};

TEST(PlanFile, ReadsPushesLossesAndTheRunTime) {
    const PlanText plan("# two packets, 40 samples lost between them\n"
                        "run 0.5\n"
                        "0 160\n"
                        "  0.020\t160 40   # the second\n"
                        "\n"
                        "0.02 80\n");
    PlanFile read;
    std::string error;
    ASSERT_TRUE(ReadPlanFile(plan.Path(), read, error)) << error;
    ASSERT_EQ(3u, read.packets.size());
    EXPECT_EQ(0u, read.packets[0].firstSample);
    EXPECT_EQ(200u, read.packets[1].firstSample);  // after the 40 lost
    EXPECT_EQ(360u, read.packets[2].firstSample);
    EXPECT_EQ(80u, read.packets[2].sampleCount);
    EXPECT_DOUBLE_EQ(0.02, read.packets[1].arrivalSeconds);
    EXPECT_DOUBLE_EQ(0.5, read.runAt);
    EXPECT_EQ(440u, read.senderSamples);
}

struct BadPlan {
    const char* name;
    const char* text;
    const char* error;  // after "<path> "
};

class PlanFileRefuses : public ::testing::TestWithParam<BadPlan> {};

TEST_P(PlanFileRefuses, NamingTheLine) {
    const PlanText plan(GetParam().text);
    PlanFile read;
    std::string error;
    EXPECT_FALSE(ReadPlanFile(plan.Path(), read, error));
    EXPECT_EQ(plan.Path() + GetParam().error, error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanFileRefuses,
    ::testing::Values(
        BadPlan{"NotANumber", "0 160\n0.02 lots\n",
                " line 2: 'SECONDS SAMPLES [LOST]' or 'run SECONDS' is accepted"},
        BadPlan{"OneField", "0.5\n", " line 1: 'SECONDS SAMPLES [LOST]' or 'run SECONDS' is accepted"},
        BadPlan{"FourFields", "0 160 0 1\n",
                " line 1: 'SECONDS SAMPLES [LOST]' or 'run SECONDS' is accepted"},
        BadPlan{"Backwards", "0.5 160\n0.4 160\n",
                " line 2: seconds from 0 to 3600, never less than the line before, are accepted"},
        BadPlan{"Negative", "-0.1 160\n",
                " line 1: seconds from 0 to 3600, never less than the line before, are accepted"},
        BadPlan{"NoSamples", "0 0\n",
                " line 1: whole samples, 1 to 8000 a push and 0 to 480000 lost, are accepted"},
        BadPlan{"HalfASample", "0 160.5\n",
                " line 1: whole samples, 1 to 8000 a push and 0 to 480000 lost, are accepted"},
        BadPlan{"TooMany", "0 8001\n",
                " line 1: whole samples, 1 to 8000 a push and 0 to 480000 lost, are accepted"},
        BadPlan{"RunTwice", "run 1\nrun 2\n0 160\n",
                " line 2: 'run SECONDS' once, with seconds from -10 to 3600, is accepted"},
        BadPlan{"RunLongBefore", "run -11\n0 160\n",
                " line 1: 'run SECONDS' once, with seconds from -10 to 3600, is accepted"},
        BadPlan{"Empty", "# nothing\n\n", ": no pushes; 'SECONDS SAMPLES' lines are accepted"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlanFile, AMissingFileIsNamed) {
    PlanFile read;
    std::string error;
    EXPECT_FALSE(ReadPlanFile("no-such-folder\\no.plan", read, error));
    EXPECT_EQ("no-such-folder\\no.plan: cannot open it", error);
}

struct ModesCase {
    const char* list;
    // expected: label, kind, target, min, max, prefix per mode
    std::vector<std::tuple<std::string, DeliveryMode::Kind, long, long, long, std::string>> modes;
};

class Modes : public ::testing::TestWithParam<ModesCase> {};

TEST_P(Modes, GiveSettingsAndPrefixes) {
    std::vector<DeliveryMode> modes;
    std::string error;
    ASSERT_TRUE(ParseModes(GetParam().list, modes, error)) << error;
    ASSERT_EQ(GetParam().modes.size(), modes.size());
    for (size_t i = 0; i < modes.size(); ++i) {
        const auto& [label, kind, target, minMs, maxMs, prefix] = GetParam().modes[i];
        EXPECT_EQ(label, modes[i].label);
        EXPECT_EQ(kind, modes[i].kind);
        EXPECT_EQ(target, modes[i].target);
        EXPECT_EQ(minMs, modes[i].minMs);
        EXPECT_EQ(maxMs, modes[i].maxMs);
        EXPECT_EQ(prefix, modes[i].prefix);
    }
}

using Kind = DeliveryMode::Kind;
INSTANTIATE_TEST_SUITE_P(Cases, Modes,
                         ::testing::Values(ModesCase{"default,paced,adaptive",
                                                     {{"default", Kind::Default, 0, 0, 0, ""},
                                                      {"paced", Kind::Paced, 0, 0, 0, "paced-"},
                                                      {"adaptive", Kind::Adaptive, 0, 0, 0, "adaptive-"}}},
                                           ModesCase{"paced:40,paced:120,adaptive:30-200",
                                                     {{"paced:40", Kind::Paced, 40, 0, 0, "paced-"},
                                                      {"paced:120", Kind::Paced, 120, 0, 0, "paced-120-"},
                                                      {"adaptive:30-200", Kind::Adaptive, 0, 30, 200,
                                                       "adaptive-"}}},
                                           ModesCase{"adaptive,default,default",
                                                     {{"adaptive", Kind::Adaptive, 0, 0, 0, "adaptive-"},
                                                      {"default", Kind::Default, 0, 0, 0, ""},
                                                      {"default", Kind::Default, 0, 0, 0, "default-"}}}));

TEST(Modes, RefuseWhatTheFilterWouldNot) {
    for (const char* list :
         {"", "fast", "paced:39", "paced:501", "paced:7x", "adaptive:200-100", "adaptive:10-100",
          "adaptive:20-801", "adaptive:50", "default:1", "paced,,default", "paced,paced"}) {
        std::vector<DeliveryMode> modes;
        std::string error;
        EXPECT_FALSE(ParseModes(list, modes, error)) << list;
        EXPECT_EQ(0u, error.rfind(std::string("--modes '") + list + "': ", 0)) << error;
    }
}

}  // namespace
