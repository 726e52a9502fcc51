// Delivery through the runtime's graph: the source pin feeds the Sample
// Grabber, which feeds the Null Renderer. With the graph's clock the renderer
// paces delivery in real time; without it delivery runs free, which makes the
// reads that find the ring empty come one after another at once.
#include <gtest/gtest.h>

#include <thread>

#include "pcm_graph.h"

namespace pcm_test {
namespace {

using Delivery = PcmTest;

REFERENCE_TIME Duration(long bytes) { return static_cast<REFERENCE_TIME>(bytes) * 10000000 / 16000; }

// Times run on without a gap: each start is one unit after the previous stop,
// each duration follows from the byte count. Returns the first offender.
::testing::AssertionResult TimesAreContiguous(const std::vector<Delivered>& samples) {
    REFERENCE_TIME expectedStart = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const Delivered& s = samples[i];
        if (!s.hasTime) return ::testing::AssertionFailure() << "sample " << i << " has no time";
        if (s.start != expectedStart || s.stop != s.start + Duration(s.bytes))
            return ::testing::AssertionFailure()
                << "sample " << i << ": " << s.start << ".." << s.stop << " for " << s.bytes
                << " bytes, expected start " << expectedStart;
        expectedStart = s.stop + 1;
    }
    return ::testing::AssertionSuccess();
}

// Only the first sample after a start carries the marks; none is preroll.
::testing::AssertionResult MarksOnlyOnFirst(const std::vector<Delivered>& samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
        const bool first = i == 0;
        if (samples[i].discontinuity != first || samples[i].syncPoint != first || samples[i].preroll)
            return ::testing::AssertionFailure()
                << "sample " << i << " marks: discontinuity " << samples[i].discontinuity << ", sync point "
                << samples[i].syncPoint << ", preroll " << samples[i].preroll;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(Delivery, FirstSamplesAfterAStartArePrebufferSilence) {
    ASSERT_EQ(S_OK, pcm->Build());
    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
    ASSERT_TRUE(pcm->recorder.WaitForCount(2, 3000));
    const auto samples = pcm->recorder.Samples();

    const Delivered& first = samples[0];
    EXPECT_EQ(800, first.bytes);
    EXPECT_TRUE(first.IsSilence());
    EXPECT_EQ(0, first.start);
    EXPECT_EQ(500000, first.stop);
    EXPECT_TRUE(first.discontinuity);
    EXPECT_TRUE(first.syncPoint);
    EXPECT_FALSE(first.preroll);

    const Delivered& second = samples[1];
    EXPECT_EQ(800, second.bytes);
    EXPECT_EQ(500001, second.start);
    EXPECT_EQ(1000001, second.stop);
    EXPECT_FALSE(second.discontinuity);
    EXPECT_FALSE(second.syncPoint);
}

// A host thread pushes 2 s of a known sequence in 20 ms packets at real-time
// pace, and halfway it falls silent until everything pushed so far has come
// out and the stream has gone on with at least 20 silent samples in a row:
// the stream never waits for the host. Waiting for the slices rather than
// for a fixed time keeps the gap long enough to drain the ring however the
// machine schedules the threads, and short of the 1001 empty reads after
// which the stream would prebuffer again.
TEST_F(Delivery, RealTimePushesComeOutInOrderAndAGapIsFilledWithSlices) {
    ASSERT_EQ(S_OK, pcm->Build());
    constexpr size_t kPacket = 160, kPackets = 100, kGapAfter = 50, kGapSlices = 20;
    const auto audio = Counting(kPacket * kPackets);
    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));

    ULONG refused = 0;
    bool gapBridged = false;
    std::thread host([&] {
        DWORD begin = GetTickCount();
        for (size_t p = 0; p < kPackets; ++p) {
            if (p == kGapAfter) {
                gapBridged = graph_test::WaitUntil(
                    [&] {
                        return pcm->recorder.AudioSamples() >= kGapAfter * kPacket &&
                            pcm->recorder.SilenceSinceAudio() >= kGapSlices;
                    },
                    5000);
                begin = GetTickCount() - static_cast<DWORD>(p * 20);
            }
            while (GetTickCount() - begin < static_cast<DWORD>(p * 20)) Sleep(1);
            refused += 320 - pcm->Push(audio.data() + p * kPacket, 320);
        }
    });
    host.join();
    EXPECT_TRUE(gapBridged) << "while the host was silent the stream stopped delivering: "
                            << pcm->recorder.AudioSamples() << " audio samples out, then "
                            << pcm->recorder.SilenceSinceAudio() << " silent samples";
    EXPECT_EQ(0u, refused);
    ASSERT_TRUE(graph_test::WaitUntil([&] { return pcm->recorder.AudioSamples() >= audio.size(); }, 3000))
        << pcm->recorder.AudioSamples() << " of " << audio.size() << " samples came out";
    pcm->control->Stop();

    const auto samples = pcm->recorder.Samples();
    EXPECT_EQ(audio, AudioOf(samples));
    EXPECT_TRUE(TimesAreContiguous(samples));
    EXPECT_TRUE(MarksOnlyOnFirst(samples));

    // Between the first and the last audio the ring ran dry in the gap: it
    // was bridged with 5 ms slices, never with prebuffer silence.
    size_t firstAudio = samples.size(), lastAudio = 0, slices = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].IsSilence()) continue;
        if (firstAudio == samples.size()) firstAudio = i;
        lastAudio = i;
    }
    for (size_t i = firstAudio; i < lastAudio; ++i) {
        if (!samples[i].IsSilence()) continue;
        EXPECT_EQ(80, samples[i].bytes) << "sample " << i << " while playing";
        ++slices;
    }
    EXPECT_GE(slices, kGapSlices) << "the gap's slices lie between the audio before and after it";
}

// Without a clock the reads come at once: after the buffered audio, exactly
// 1001 empty reads give 80-byte slices, and then the stream prebuffers again.
TEST_F(Delivery, AfterMoreThanAThousandEmptyReadsTheStreamPrebuffersAgain) {
    ASSERT_EQ(S_OK, pcm->Build(false));
    const auto audio = Counting(1000);
    ASSERT_EQ(2000u, pcm->Push(audio));
    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
    ASSERT_TRUE(pcm->recorder.WaitForCount(1004, 10000));
    pcm->control->Stop();

    const auto samples = pcm->recorder.Samples();
    ASSERT_GE(samples.size(), 1004u);
    EXPECT_EQ(2000, samples[0].bytes) << "the backlog leaves prebuffering at once and comes out whole";
    EXPECT_EQ(audio, samples[0].samples);
    for (size_t i = 1; i <= 1001; ++i) {
        ASSERT_EQ(80, samples[i].bytes) << "empty read " << i;
        ASSERT_TRUE(samples[i].IsSilence());
    }
    EXPECT_EQ(800, samples[1002].bytes);
    EXPECT_EQ(800, samples[1003].bytes);
    EXPECT_TRUE(samples[1002].IsSilence());
    EXPECT_TRUE(TimesAreContiguous({samples.begin(), samples.begin() + 1004}));
    EXPECT_TRUE(MarksOnlyOnFirst({samples.begin(), samples.begin() + 1004}));
}

// Stop, push while stopped, Pause: time starts at 0 again with both marks,
// and the first sample carries the whole second pushed meanwhile.
TEST_F(Delivery, AfterStopAndPauseTimeRestartsAndAudioPushedWhileStoppedComesFirst) {
    ASSERT_EQ(S_OK, pcm->Build(false));
    ASSERT_TRUE(SUCCEEDED(pcm->control->Run()));
    ASSERT_TRUE(pcm->recorder.WaitForCount(50, 5000));
    ASSERT_EQ(S_OK, pcm->control->Stop());

    const auto audio = Counting(10000);
    EXPECT_EQ(16000u, pcm->Push(audio.data(), 20000)) << "a full ring holds one second";
    pcm->recorder.Clear();
    ASSERT_TRUE(SUCCEEDED(pcm->control->Pause()));
    ASSERT_TRUE(pcm->recorder.WaitForCount(1, 3000));
    pcm->control->Stop();

    const Delivered first = pcm->recorder.Samples()[0];
    EXPECT_EQ(16000, first.bytes);
    EXPECT_EQ(std::vector<std::int16_t>(audio.begin(), audio.begin() + 8000), first.samples);
    EXPECT_EQ(0, first.start);
    EXPECT_EQ(10000000, first.stop);
    EXPECT_TRUE(first.discontinuity);
    EXPECT_TRUE(first.syncPoint);
    EXPECT_FALSE(first.preroll);
}

}  // namespace
}  // namespace pcm_test
