/*
 * Checks that the compressor's three history queues fill at the rate set by the zoom, in points
 * per second, while the transport plays. The queues are emptied before each measurement, and a
 * last run changes the zoom from block to block under the real-time checks.
 */
#include "EffectRunSupport.h"
#include "effects/dynamics/CompressorProcessor.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

namespace compressor_history_zoom_tests
{
namespace
{
using namespace effect_testing;
using P = CompressorProcessor::Param;

struct HistoryZoomTest : public testing_support::TempDataFolderTest
{
    // Declared before the compressor, so it is in place when that is built and outlives it.
    ScopedSharedTransport transport { 48000.0, 120.0, 4 };
    CompressorProcessor comp;

    // The sink takes 2000 points, so no queue may hold more than that when this is called.
    void drain()
    {
        std::vector<float> sink (2000);
        for (auto* q : { comp.inputHistoryQueue.get(), comp.outputHistoryQueue.get(), comp.getDetector().gainHistoryQueue.get() })
            q->read (sink.data(), q->getNumReady());
    }
};

TEST_F (HistoryZoomTest, HistoryPointsFollowTheZoomAtTheNextBlock)
{
    prepareEffect (comp, 48000.0, 512);
    transport.setPlaying (true, 0.0);
    EXPECT_FLOAT_EQ (comp.getHistoryZoom(), 100.0f);

    struct Row
    {
        float zoom;
        float seconds;
        int expected;
    };
    // The expected count is zoom x seconds, such as 2000 x 0.25 = 500.
    const Row table[] = { { 20.0f, 1.0f, 20 }, { 100.0f, 1.0f, 100 }, { 500.0f, 1.0f, 500 }, { 2000.0f, 0.25f, 500 } };

    for (const auto& r : table)
    {
        comp.setHistoryZoom (r.zoom);
        // A new zoom takes effect at the next block, so this stretch uses up any point begun at
        // the old rate, and drain then throws the results away.
        auto warm = sineBlock (2, 4096, 1000.0, 48000.0, 0.25f);
        runBlocks (comp, warm);
        drain();

        auto signal = sineBlock (2, (int) (r.seconds * 48000.0), 1000.0, 48000.0, 0.25f);
        runBlocks (comp, signal);
        SCOPED_TRACE (r.zoom);
        EXPECT_NEAR (comp.inputHistoryQueue->getNumReady(), r.expected, 2);
        EXPECT_NEAR (comp.outputHistoryQueue->getNumReady(), r.expected, 2);
        EXPECT_NEAR (comp.getDetector().gainHistoryQueue->getNumReady(), r.expected, 2);

        // The levels still measure the sine: -12 dB peak is -15 dB RMS.
        std::vector<float> levels ((size_t) comp.inputHistoryQueue->getNumReady());
        comp.inputHistoryQueue->read (levels.data(), (int) levels.size());
        EXPECT_NEAR (levels.back(), -15.05f, 0.3f);
    }

    // Values outside 20 to 2000 are clamped to the nearer end, not refused.
    comp.setHistoryZoom (5.0f);
    EXPECT_FLOAT_EQ (comp.getHistoryZoom(), 20.0f);
    comp.setHistoryZoom (1.0e6f);
    EXPECT_FLOAT_EQ (comp.getHistoryZoom(), 2000.0f);
}

TEST_F (HistoryZoomTest, ZoomChangesBetweenBlocksAllocateNothing)
{
    transport.setPlaying (true, 0.0);
    const float zooms[] = { 20.0f, 2000.0f, 137.0f, 20.0f, 999.0f };
    const auto report = runOnAudioThread (comp, 48000.0, 256, Signal::sine, 40, [&] (int b)
                                          { comp.setHistoryZoom (zooms[b % 5]); });
    expectRealtimeSafe (report);
    EXPECT_GT (comp.inputHistoryQueue->getNumReady(), 0);
}
} // namespace

} // namespace compressor_history_zoom_tests
