// State changes and reconnections under a host thread that never stops
// pushing: no crash, no deadlock, and no sample that holds anything but
// silence or an unbroken run of what was pushed (a read from released or
// replaced storage would show up as a break).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "module_state.h"
#include "pcm_graph.h"

namespace pcm_test {
namespace {

// Longer than the 20 s of the other graph tests: 200 full cycles.
class Stress : public graph_test::ComTest {
protected:
    Stress()
        : graph_test::ComTest(50000) {}
};

TEST_F(Stress, PushingThroughReconnectionsAndStateChanges) {
    const LONG liveAtStart = kit::ModuleState::liveObjects;
    {
        PcmGraph pcm;
        ASSERT_EQ(S_OK, pcm.Build());

        std::atomic<bool> done{false};
        std::atomic<int> oddCounts{0}, tooMany{0};
        std::thread host([&] {
            std::int16_t next = 1;
            std::int16_t packet[160];
            while (!done) {
                std::int16_t v = next;
                for (auto& x : packet) {
                    x = v;
                    v = NextCount(v);
                }
                ULONG count = sizeof packet;
                if (pcm.push->PushPcm(0, packet, &count) != S_OK) ++tooMany;
                if (count % 2) ++oddCounts;
                if (count > sizeof packet) ++tooMany;
                // Resend what was not taken, so that the ring's content stays
                // one unbroken count.
                for (ULONG i = 0; i < count / 2; ++i) next = NextCount(next);
                if (count == 0) SwitchToThread();
            }
        });

        // The first failing step, with its result, ends the cycles.
        struct Step {
            const char* name;
            HRESULT (*run)(PcmGraph&);
        };
        static const Step steps[] = {
            {"Pause", [](PcmGraph& g) { return g.control->Pause(); }},
            {"Run", [](PcmGraph& g) { return g.control->Run(); }},
            {"Stop", [](PcmGraph& g) { return g.control->Stop(); }},
            {"Disconnect", [](PcmGraph& g) { return g.Disconnect(); }},
            {"Connect", [](PcmGraph& g) { return g.Connect(); }},
        };
        bool failed = false;
        for (int cycle = 0; cycle < 200 && !failed; ++cycle) {
            for (const Step& step : steps) {
                const HRESULT hr = step.run(pcm);
                const bool afterRun = &step == &steps[1];
                if (FAILED(hr)) {
                    ADD_FAILURE() << "cycle " << cycle << ": " << step.name << " failed with 0x" << std::hex
                                  << hr;
                    failed = true;
                    break;
                }
                if (afterRun) Sleep(cycle % 3);  // let delivery get going now and then
            }
        }
        done = true;
        host.join();
        EXPECT_EQ(0, oddCounts.load());
        EXPECT_EQ(0, tooMany.load());

        const auto samples = pcm.recorder.Samples();
        // A Stop right after Run may come before the first fill, so not every
        // start delivers; many do.
        EXPECT_GT(samples.size(), 20u);
        size_t audio = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            const auto& s = samples[i].samples;
            if (samples[i].IsSilence()) continue;
            ++audio;
            for (size_t k = 1; k < s.size(); ++k)
                ASSERT_EQ(NextCount(s[k - 1]), s[k]) << "sample " << i << " breaks at " << k;
        }
        EXPECT_GT(audio, 0u);

        // Still in working order afterwards.
        pcm.recorder.Clear();
        ASSERT_EQ(S_OK, pcm.Disconnect());
        ASSERT_EQ(S_OK, pcm.Connect());  // empties the ring
        const auto tail = Counting(1000);
        ASSERT_EQ(2000u, pcm.Push(tail));
        ASSERT_TRUE(SUCCEEDED(pcm.control->Run()));
        ASSERT_TRUE(pcm.recorder.WaitForCount(1, 3000));
        pcm.control->Stop();
        EXPECT_EQ(tail, pcm.recorder.Samples()[0].samples);
    }
    EXPECT_EQ(liveAtStart, kit::ModuleState::liveObjects);
}

}  // namespace
}  // namespace pcm_test
