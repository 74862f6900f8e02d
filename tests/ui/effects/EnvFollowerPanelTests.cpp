/*
 * Tests the follower's panel at fixed sizes and with known queue contents. Values go into the
 * processor's two display queues, level in queue 0 and envelope in queue 1, and nothing shows in
 * the graph's histories until a paint takes them out. Most tests therefore write, paint, then
 * compare the histories with numbers worked out from the value's index. One test paints while
 * audio is processed, and the last saves pictures of the panel.
 */
#include "PanelTestSupport.h"

#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "effects/rhythm/EnvFollowerProcessor.h"
#include "ui/effects/EnvFollowerUI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace env_follower_panel_tests
{
// The envelope follower's panel: the knob row, and the history graph fed from
// the processor's two queues, whatever they hold.
namespace
{
using namespace panel_testing;

class EnvFollowerPanelTest : public testing_support::TempDataFolderTest
{
protected:
    // Only queues the values; a test has to paint before the graph's history changes. An empty
    // vector writes nothing.
    void write (int queue, const std::vector<float>& values) { follower.getDisplayQueue (queue)->write (values.data(), (int) values.size()); }

    ScopedDefaultStyleSheet sheet;
    EnvFollowerProcessor follower;
};

// Multiplies the index instead of adding up a step, so rounding errors do not build up and a test
// can recompute any value from its position. For example, first 5, count 3 and scale -1 give -5,
// -6, -7.
std::vector<float> ramp (int first, int count, float scale)
{
    std::vector<float> v;

    for (int i = first; i < first + count; ++i)
        v.push_back ((float) i * scale);

    return v;
}
} // namespace

TEST_F (EnvFollowerPanelTest, TheGraphTakesTheTopHalfAndTheKnobsShareTheRowsBelow)
{
    std::unique_ptr<juce::Component> ui (follower.createUI());
    auto* panel = dynamic_cast<EnvFollowerUI*> (ui.get());
    ASSERT_NE (panel, nullptr);
    EXPECT_TRUE (panel->getBounds().isEmpty()) << "no size of its own";
    ASSERT_EQ (panel->getKnobs().size(), follower.getNumParams());
    ASSERT_EQ (panel->getKnobs().size(), 8);

    // Wide enough for eight names side by side: one row.
    panel->setSize (600, 150);
    EXPECT_EQ (panel->getGraph().getBounds(), juce::Rectangle<int> (0, 0, 600, 75));

    for (int k = 0; k < 8; ++k)
    {
        // The lower 75 px form one row, and 600 / 8 gives each knob 75 px of width.
        EXPECT_EQ (panel->getKnobs().knob (k)->getBounds(), juce::Rectangle<int> (k * 75, 75, 75, 75)) << k;
        EXPECT_TRUE (panel->getKnobs().knob (k)->isVisible());
    }

    // At 300 px a name would get 37 px: two rows of four, each knob with room for its name.
    panel->setSize (300, 150);
    EXPECT_EQ (panel->getGraph().getBounds(), juce::Rectangle<int> (0, 0, 300, 75));

    for (int k = 0; k < 8; ++k)
    {
        // Four columns of 300 / 4 = 75 px, and two rows of 75 / 2 = 37 px in whole pixels. Knob 5
        // is in column 1 of row 1, so it starts at x 75, y 75 + 37 = 112.
        EXPECT_EQ (panel->getKnobs().knob (k)->getBounds(), juce::Rectangle<int> ((k % 4) * 75, 75 + (k / 4) * 37, 75, 37)) << k;
        EXPECT_TRUE (panel->getKnobs().knob (k)->isVisible());
    }
}

TEST_F (EnvFollowerPanelTest, AFullerQueueLeavesItsNewest300ValuesOldestFirst)
{
    EnvGraph graph (&follower);
    graph.setSize (300, 150);
    // Indices 0 to 699 go in and the history keeps 300, so its first slot holds index 400 and its
    // last 699.
    write (0, ramp (0, 700, -0.1f));
    write (1, ramp (0, 700, 0.001f));
    paintOf (graph);

    const auto level = graph.getLevelHistory();
    const auto envelope = graph.getEnvelopeHistory();

    for (int i = 0; i < EnvGraph::historyLength; ++i)
    {
        EXPECT_FLOAT_EQ (level[(size_t) i], (float) (400 + i) * -0.1f) << i;
        EXPECT_FLOAT_EQ (envelope[(size_t) i], (float) (400 + i) * 0.001f) << i;
    }

    // All 700 values were taken, not just the 300 kept, so old data cannot pile up between paints.
    EXPECT_EQ (follower.getDisplayQueue (0)->getNumReady(), 0);
}

TEST_F (EnvFollowerPanelTest, TracesStayAlignedWhenOneQueueIsAheadBetweenReads)
{
    EnvGraph graph (&follower);
    graph.setSize (300, 150);

    // Value i is level -i dB with envelope i / 100, so pairs line up when level = -100 envelope.
    const auto aligned = [&]
    {
        const auto level = graph.getLevelHistory();
        const auto envelope = graph.getEnvelopeHistory();

        // A shift of one position shows clearly: level -5 beside envelope 0.04 gives a difference
        // of 1, far above the tolerance of 0.001.
        for (int i = 0; i < EnvGraph::historyLength; ++i)
            if (std::abs (level[(size_t) i] + 100.0f * envelope[(size_t) i]) > 1.0e-3f)
                return false;

        return true;
    };

    const struct
    {
        // The steps let either queue lead. The running totals are 5/4, 6/7, 13/14, 13/16, 16/16
        // and 16/19, so the pairs complete after each step are 4, 6, 13, 13, 16 and 16.
        int levels, envelopes;
    } steps[] { { 5, 4 }, { 1, 3 }, { 7, 7 }, { 0, 2 }, { 3, 0 }, { 0, 3 } };

    int levelsWritten = 0, envelopesWritten = 0;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.levels) + " / " + juce::String (step.envelopes));
        // Numbering goes on from the previous step and starts at 1, so the newest level shown is
        // minus the number of pairs taken.
        write (0, ramp (levelsWritten + 1, step.levels, -1.0f));
        write (1, ramp (envelopesWritten + 1, step.envelopes, 0.01f));
        levelsWritten += step.levels;
        envelopesWritten += step.envelopes;

        paintOf (graph);
        EXPECT_TRUE (aligned());
        const int taken = juce::jmin (levelsWritten, envelopesWritten);
        EXPECT_EQ (follower.getDisplayQueue (0)->getNumReady(), levelsWritten - taken) << "the extra waits for its pair";
        EXPECT_FLOAT_EQ (graph.getLevelHistory().back(), -(float) taken);
    }
}

TEST_F (EnvFollowerPanelTest, AbsentQueuesAndNonFiniteValuesAreDrawnWithinTheBands)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    const struct
    {
        // Depth is the distance below 0 dB, clamped to 0 to 100. NaN counts as silence and lands
        // at the bottom.
        float level, depth;
    } levels[] { { 0.0f, 0.0f }, { -37.5f, 37.5f }, { -100.0f, 100.0f }, { -120.0f, 100.0f }, { 6.0f, 0.0f }, { nan, 100.0f }, { -inf, 100.0f }, { inf, 0.0f } };

    for (const auto& row : levels)
        EXPECT_FLOAT_EQ (EnvGraph::levelDepth (row.level), row.depth) << row.level;

    const struct
    {
        // Height is clamped to 0 to 1, with NaN at 0.
        float envelope, height;
    } envelopes[] { { 0.5f, 0.5f }, { -1.0f, 0.0f }, { 2.0f, 1.0f }, { nan, 0.0f }, { inf, 1.0f }, { -inf, 0.0f } };

    for (const auto& row : envelopes)
        EXPECT_FLOAT_EQ (EnvGraph::envelopeHeight (row.envelope), row.height) << row.envelope;

    // One queue missing: the other is read on its own and the shared position still advances.
    EnvGraph graph (nullptr);
    graph.setSize (300, 150);
    LockFreeQueue levelQueue, envelopeQueue;
    const std::vector<float> three { -1.0f, -2.0f, -3.0f };
    levelQueue.write (three.data(), 3);
    EXPECT_EQ (graph.readQueues (&levelQueue, nullptr), 3);
    EXPECT_FLOAT_EQ (graph.getLevelHistory().back(), -3.0f);
    envelopeQueue.write (three.data(), 2);
    EXPECT_EQ (graph.readQueues (nullptr, &envelopeQueue), 2);
    EXPECT_EQ (graph.readQueues (nullptr, nullptr), 0);
    paintOf (graph); // no processor: only the history is drawn

    // Non-finite values through the processor's queues paint like silence and full scale.
    EnvGraph fed (&follower);
    fed.setSize (300, 150);
    // Both queues get four values, so every non-finite one has a partner and is taken by the
    // paint.
    write (0, { nan, -inf, inf, -100.0f });
    write (1, { nan, inf, -inf, 0.5f });
    const auto image = paintOf (fed);
    EXPECT_TRUE (image.isValid());
}

TEST_F (EnvFollowerPanelTest, TheFollowerStaysRealtimeSafeWhileItsPanelPaintsItsHistory)
{
    // Locals are destroyed in reverse order, so the audio run goes before the panel it is painted
    // with, and the transport goes last.
    const effect_testing::ScopedSharedTransport transport (48000.0, 120.0, 4);
    EnvFollowerUI panel (&follower);
    panel.setSize (600, 300);

    AudioWhilePainting audio (follower, 48000.0, 256, effect_testing::Signal::sine, 300);

    while (audio.isRunning())
    {
        paintOf (panel);
        testing_support::runMessageLoopFor (10);
    }

    effect_testing::expectRealtimeSafe (audio.finish());
    // Takes in levels queued after the loop's last paint, before the history is checked.
    paintOf (panel);
    const auto level = panel.getGraph().getLevelHistory();
    EXPECT_TRUE (std::any_of (level.begin(), level.end(), [] (float v) { return v < -0.5f; })) << "the graph received the levels";
}

TEST_F (EnvFollowerPanelTest, PicturesOfThePanelWithData)
{
    EnvFollowerUI panel (&follower);
    panel.setSize (600, 300);

    std::vector<float> levels, envelopes;

    // Three cycles of 100 values, each with a burst in its first 30. At i = 105 the level is -12
    // dB and the envelope has risen to 0.5; at i = 145 the level is -62 dB and the envelope has
    // decayed to exp(-1), about 0.37.
    for (int i = 0; i < 300; ++i)
    {
        const float burst = (i % 100) < 30 ? 1.0f : 0.0f;
        levels.push_back (burst > 0.0f ? -12.0f - (float) (i % 7) : -60.0f - (float) (i % 13));
        envelopes.push_back (burst > 0.0f ? juce::jmin (1.0f, (float) (i % 100) / 10.0f) : std::exp (-(float) ((i % 100) - 30) / 15.0f));
    }

    write (0, levels);
    write (1, envelopes);

    snapshots::Sheet sheetOfStates ("Envelope follower panel", 1, 1240, 660);
    sheetOfStates.add ("600 x 300 with three bursts", panel, { { "background 10034", sheet.get().findColour (10034) },
                                                               { "level 10006", sheet.get().findColour (10006).withBrightness (0.4f) },
                                                               { "envelope 10005", sheet.get().findColour (10005).withBrightness (0.4f) } });
    // The 600 x 300 panel at scale 2 gives the 1200 x 600 area passed here.
    sheetOfStates.add ("2x", snapshots::render (panel, 2.0f), {}, { 0, 0, 1200, 600 });
    EXPECT_TRUE (sheetOfStates.save ("envelope-follower-panel").existsAsFile());
}

} // namespace env_follower_panel_tests
