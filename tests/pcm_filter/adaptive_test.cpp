// The opt-in adaptive mode in the runtime's graph (graph manager, Sample
// Grabber, Null Renderer presenting by the graph's clock): the host's
// interface and its limits, and its exclusion of the paced mode.
#include <gtest/gtest.h>

#include "pcm_graph.h"

namespace pcm_test {
namespace {

class Adaptive : public PcmTest {
protected:
    kit::ComPtr<IPcmAdaptiveDelivery> Interface() {
        kit::ComPtr<IPcmAdaptiveDelivery> adaptive;
        EXPECT_EQ(S_OK, pcm->filterRef->QueryInterface(IID_IPcmAdaptiveDelivery, adaptive.PutVoid()));
        return adaptive;
    }
    PcmAdaptiveStatus Status() {
        PcmAdaptiveStatus status{};
        EXPECT_EQ(S_OK, Interface()->GetAdaptive(&status));
        return status;
    }
};

TEST_F(Adaptive, IsOffByDefaultAndTakesBoundsOnlyInItsRangeWhileStopped) {
    ASSERT_EQ(S_OK, pcm->Build(/*clock=*/true));
    kit::ComPtr<IPcmAdaptiveDelivery> adaptive = Interface();
    ASSERT_TRUE(adaptive);
    EXPECT_EQ(E_POINTER, adaptive->GetAdaptive(nullptr));
    EXPECT_EQ(PCM_ADAPTIVE_OFF, Status().mode);
    EXPECT_EQ(0, Status().targetMilliseconds);

    ASSERT_EQ(S_OK, adaptive->SetAdaptive(TRUE, 0, 0));
    EXPECT_EQ(PCM_ADAPTIVE_ON_CLOCK, Status().mode);
    EXPECT_EQ(PCM_ADAPTIVE_DEFAULT_MIN_MS, Status().minMilliseconds) << "0 asks for the default";
    EXPECT_EQ(PCM_ADAPTIVE_DEFAULT_MAX_MS, Status().maxMilliseconds) << "0 asks for the default";

    const struct {
        LONG min, max;
        HRESULT expected;
    } cases[] = {{PCM_ADAPTIVE_LOWEST_MS - 1, 0, E_INVALIDARG},
                 {-1, 0, E_INVALIDARG},
                 {0, PCM_ADAPTIVE_HIGHEST_MS + 1, E_INVALIDARG},
                 {0, -1, E_INVALIDARG},
                 {200, 100, E_INVALIDARG},
                 {0, PCM_ADAPTIVE_DEFAULT_MIN_MS, S_OK},
                 {PCM_ADAPTIVE_LOWEST_MS, PCM_ADAPTIVE_HIGHEST_MS, S_OK},
                 {150, 150, S_OK}};
    for (const auto& c : cases) {
        const PcmAdaptiveStatus before = Status();
        EXPECT_EQ(c.expected, adaptive->SetAdaptive(TRUE, c.min, c.max)) << c.min << ".." << c.max;
        const PcmAdaptiveStatus after = Status();
        if (c.expected != S_OK) {
            EXPECT_EQ(before.minMilliseconds, after.minMilliseconds) << "a refused bound changes nothing";
            EXPECT_EQ(before.maxMilliseconds, after.maxMilliseconds) << "a refused bound changes nothing";
        } else {
            EXPECT_EQ(c.min ? c.min : PCM_ADAPTIVE_DEFAULT_MIN_MS, after.minMilliseconds);
            EXPECT_EQ(c.max ? c.max : PCM_ADAPTIVE_DEFAULT_MAX_MS, after.maxMilliseconds);
        }
    }

    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
    EXPECT_EQ(VFW_E_NOT_STOPPED, adaptive->SetAdaptive(FALSE, 0, 0));
    EXPECT_NE(PCM_ADAPTIVE_OFF, Status().mode);
    ASSERT_TRUE(SUCCEEDED(pcm->control->Stop()));
    EXPECT_EQ(S_OK, adaptive->SetAdaptive(FALSE, -5, 12345))
        << "the bounds are not looked at when turning it off";
    EXPECT_EQ(PCM_ADAPTIVE_OFF, Status().mode);
    EXPECT_EQ(0, Status().targetMilliseconds);
}

// One live mode at a time: the last one turned on wins.
TEST_F(Adaptive, AndThePacedModeTurnEachOtherOff) {
    ASSERT_EQ(S_OK, pcm->Create());
    kit::ComPtr<IPcmPacedDelivery> paced;
    ASSERT_EQ(S_OK, pcm->filterRef->QueryInterface(IID_IPcmPacedDelivery, paced.PutVoid()));
    PcmPacingStatus pacing{};

    ASSERT_EQ(S_OK, paced->SetPacing(TRUE, 0));
    ASSERT_EQ(S_OK, Interface()->SetAdaptive(TRUE, 0, 0));
    ASSERT_EQ(S_OK, paced->GetPacing(&pacing));
    EXPECT_EQ(PCM_PACING_OFF, pacing.mode);
    EXPECT_EQ(PCM_ADAPTIVE_ON_CLOCK, Status().mode);

    ASSERT_EQ(S_OK, paced->SetPacing(TRUE, 0));
    ASSERT_EQ(S_OK, paced->GetPacing(&pacing));
    EXPECT_EQ(PCM_PACING_ON_CLOCK, pacing.mode);
    EXPECT_EQ(PCM_ADAPTIVE_OFF, Status().mode);

    ASSERT_EQ(E_INVALIDARG, Interface()->SetAdaptive(TRUE, 5, 0));
    ASSERT_EQ(S_OK, paced->GetPacing(&pacing));
    EXPECT_EQ(PCM_PACING_ON_CLOCK, pacing.mode) << "a refused setting turns nothing off";
}

}  // namespace
}  // namespace pcm_test
