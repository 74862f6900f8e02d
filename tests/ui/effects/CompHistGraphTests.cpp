/*
 * Checks the compressor's scrolling history graph in two groups: the static scale functions are
 * tested as plain arithmetic, and the rest run on a live graph attached to a real processor. No
 * audio is processed; the fixture pushes chosen levels into the processor's history queues, and
 * painting the graph is what drains them into its rings, so nearly every check follows a paint.
 * The shared transport decides whether a paint may consume anything. Mouse events are sent
 * straight to the graph or its buttons, and the results are read back from the processor, the
 * rings, the stored view settings or the painted pixels.
 */
#include "PanelTestSupport.h"

#include "effects/dynamics/CompressorProcessor.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"
#include "ui/effects/CompHistGraph.h"
#include "ui/effects/EditorViewSettings.h"

#include <gtest/gtest.h>

#include <limits>

namespace comp_hist_graph_tests
{
namespace
{
using namespace panel_testing;
using P = CompressorProcessor::Param;

// The tiny-size test also uses this width as the expected ring length, because the rings hold one
// entry per pixel column.
constexpr int graphWidth = 600, graphHeight = 350;

// Member order matters: the graph holds a pointer to the compressor, so it is declared last and
// destroyed first. It is built in the constructor body, once the style sheet, transport and
// compressor exist.
struct HistGraphFixture : public testing_support::TempDataFolderTest
{
    HistGraphFixture()
    {
        graph = std::make_unique<CompHistGraph> (&compressor);
        graph->setSize (graphWidth, graphHeight);
    }

    // Feeds the three queues in step, so entry n of each belongs to the same moment. Writing past
    // the audio code means a test knows the exact values, such as -12 in, -3 gain and -15 out,
    // that must reach the rings.
    void push (int count, float in, float gain, float out)
    {
        for (int i = 0; i < count; ++i)
        {
            compressor.inputHistoryQueue->pushSingle (in);
            compressor.getDetector().gainHistoryQueue->pushSingle (gain);
            compressor.outputHistoryQueue->pushSingle (out);
        }
    }

    // Counts the input queue alone, which is enough because push adds equally many entries to all
    // three.
    int queued() const { return compressor.inputHistoryQueue->getNumReady(); }
    float threshold() { return compressor.getParam (P::thresholdIndex)->getModulatedValue(); }
    // Ring index shown in the rightmost column, where the latest value appears. It has to be asked
    // for again after each paint, since scrolling moves it.
    int newest() const { return graph->getHistory().ringIndexForColumn (graph->getWidth() - 1, graph->getWidth()); }
    juce::Point<float> centre() const { return graph->getLocalBounds().getCentre().toFloat(); }

    ScopedDefaultStyleSheet sheet;
    ScopedSharedTransport transport { 48000.0, 120.0, 4 };
    CompressorProcessor compressor;
    std::unique_ptr<CompHistGraph> graph;
};

float brightnessAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getPerceivedBrightness(); }

// The round trip is compared in pixels and not in dB, because one pixel covers more dB in a low
// graph than in a high one. Steps of 0.5 are exact in a float, so the loop does reach -60.
TEST (CompHistGraphScales, LevelAndYInvertEachOtherWithinAPixel)
{
    for (float height : { 100.0f, 350.0f, 1000.0f })
        for (float separator : { 0.1f, 0.33f, 0.7f })
            for (float level = 0.0f; level >= -60.0f; level -= 0.5f)
            {
                const auto y = CompHistGraph::levelToY (level, height, separator);
                const auto back = CompHistGraph::yToLevel (y, height, separator);
                EXPECT_NEAR (CompHistGraph::levelToY (back, height, separator), y, 1.0f)
                    << "h " << height << " s " << separator << " level " << level;
            }

    // 0 dB at the top of the level area, -60 dB at its bottom; beyond stays there.
    EXPECT_FLOAT_EQ (CompHistGraph::levelToY (0.0f, 350.0f, 0.2f), 80.0f);
    // At height 350 and separator 0.2 the area runs from 350 * 0.2 + 10 = 80 down to 350 - 4 =
    // 346, so 266 px carry 60 dB, about 4.4 px per dB.
    EXPECT_FLOAT_EQ (CompHistGraph::levelToY (-60.0f, 350.0f, 0.2f), 346.0f);
    EXPECT_FLOAT_EQ (CompHistGraph::levelToY (12.0f, 350.0f, 0.2f), 80.0f);
    EXPECT_FLOAT_EQ (CompHistGraph::levelToY (-90.0f, 350.0f, 0.2f), 346.0f);
    // NaN has to give a drawable position, and it is treated like silence.
    EXPECT_FLOAT_EQ (CompHistGraph::levelToY (std::numeric_limits<float>::quiet_NaN(), 350.0f, 0.2f), 346.0f);
    // Positions outside the area clamp as well: y 0 lies above its top at 80, and y 400 is below
    // the whole graph.
    EXPECT_FLOAT_EQ (CompHistGraph::yToLevel (0.0f, 350.0f, 0.2f), 0.0f);
    EXPECT_FLOAT_EQ (CompHistGraph::yToLevel (400.0f, 350.0f, 0.2f), -60.0f);
}

TEST (CompHistGraphScales, GainDepthIsOneAndAHalfThresholdsAndAtLeastThreeDb)
{
    struct Row
    {
        float threshold, depth;
    };
    // Depth is 1.5 times the threshold but never shallower than -3: -40 gives -60 and -10 gives
    // -15, while 0 would give a scale with no extent and is held at -3. The row with -2 sits
    // exactly where both rules agree.
    const Row table[] = { { -2.0f, -3.0f }, { 0.0f, -3.0f }, { -40.0f, -60.0f }, { -10.0f, -15.0f }, { -60.0f, -90.0f } };

    for (const auto& r : table)
    {
        EXPECT_FLOAT_EQ (CompHistGraph::gainDepth (r.threshold), r.depth) << r.threshold;
        // 0 dB sits 4 px from the top; the depth at the bottom of the gain area, and deeper gains stay there.
        EXPECT_FLOAT_EQ (CompHistGraph::gainToY (0.0f, 300.0f, 0.33f, r.threshold), 4.0f);
        // The gain area ends at 4 + 300 * 0.33 - 20 = 83, so 79 px always span the full depth
        // whatever the threshold is.
        EXPECT_FLOAT_EQ (CompHistGraph::gainToY (r.depth, 300.0f, 0.33f, r.threshold), 4.0f + 99.0f - 20.0f);
        EXPECT_FLOAT_EQ (CompHistGraph::gainToY (r.depth - 50.0f, 300.0f, 0.33f, r.threshold), 83.0f);
        EXPECT_FLOAT_EQ (CompHistGraph::gainToY (6.0f, 300.0f, 0.33f, r.threshold), 4.0f);
    }
}

TEST (CompHistGraphScales, ZoomDragsStayWithinTheirRange)
{
    struct Row
    {
        float start, dx, dy, expected;
    };
    // Each pixel is worth 200, and right and up both count as positive. One pixel each way gives
    // 100 + 200 + 200 = 500; one pixel left would give -100 and is held at 20; five pixels down
    // from 2000 give 1000.
    const Row table[] = {
        { 100.0f, 1.0f, 0.0f, 300.0f }, // right raises
        { 100.0f, 0.0f, -1.0f, 300.0f }, // up raises
        { 100.0f, 1.0f, -1.0f, 500.0f }, // both add up
        { 100.0f, -1.0f, 0.0f, 20.0f }, // never below 20
        { 100.0f, 50.0f, 0.0f, 2000.0f }, // never above 2000
        { 2000.0f, 0.0f, 5.0f, 1000.0f },
    };

    for (const auto& r : table)
        EXPECT_FLOAT_EQ (CompHistGraph::ZoomButton::zoomForDrag (r.start, r.dx, r.dy), r.expected) << r.dx << ", " << r.dy;
}

TEST_F (HistGraphFixture, ZoomButtonWritesTheProcessorsHistoryRate)
{
    auto& zoom = graph->getZoomButton();
    const juce::Point<float> start (11.0f, 11.0f);

    // 100 px would add 20000, so the value written to the processor must already be clamped.
    drag (zoom, start, { start + juce::Point<float> (100.0f, 0.0f) });
    EXPECT_FLOAT_EQ (compressor.getHistoryZoom(), 2000.0f);

    drag (zoom, start, { start + juce::Point<float> (-100.0f, 0.0f) });
    EXPECT_FLOAT_EQ (compressor.getHistoryZoom(), 20.0f);

    // A drag starts from the rate in force when the button is pressed: the previous drag left 20,
    // and one pixel up adds 200.
    drag (zoom, start, { start + juce::Point<float> (0.0f, -1.0f) });
    EXPECT_FLOAT_EQ (compressor.getHistoryZoom(), 220.0f);

    // NaN would pass through a plain range clamp unnoticed, so the processor has to answer with a
    // usable rate, here 100.
    compressor.setHistoryZoom (std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ (compressor.getHistoryZoom(), 100.0f);
}

TEST_F (HistGraphFixture, ScrollsOnlyWhilePlayingAndNotHovered)
{
    paintOf (*graph); // the first full redraw
    // These 20 entries stay queued through both paused paints below, which shows that a pause
    // holds them back instead of dropping them.
    push (20, -12.0f, -3.0f, -15.0f);

    transport.setPlaying (false, 0.0);
    paintOf (*graph);
    EXPECT_EQ (queued(), 20) << "stopped: nothing consumed";
    EXPECT_TRUE (graph->isPaused());

    transport.setPlaying (true, 0.0);
    graph->mouseEnter (at (*graph, centre(), centre()));
    paintOf (*graph);
    EXPECT_EQ (queued(), 20) << "hovered: nothing consumed";

    // Leaving the graph is enough to resume. The next paint takes the whole backlog at once, and
    // its last entry must appear in the newest column.
    graph->mouseExit (at (*graph, { -5.0f, -5.0f }, { -5.0f, -5.0f }));
    paintOf (*graph);
    EXPECT_EQ (queued(), 0) << "running again";
    EXPECT_EQ (graph->getHistory().inputAt (newest()), -12.0f);
    EXPECT_EQ (graph->getHistory().gainAt (newest()), -3.0f);
    EXPECT_EQ (graph->getHistory().outputAt (newest()), -15.0f);
}

TEST_F (HistGraphFixture, AFreshGraphDrawsFlatTracesAtTheFloorAndNoGain)
{
    // Nothing has been pushed, so this shows the initial ring contents: levels at -60 dB and gain
    // at 0 dB, not zero for all three.
    paintOf (*graph);
    const auto ends = graph->getHistory().getTraceEnds();
    EXPECT_FLOAT_EQ (ends.input, graph->levelToY (-60.0f));
    EXPECT_FLOAT_EQ (ends.output, graph->levelToY (-60.0f));
    EXPECT_FLOAT_EQ (ends.gain, graph->gainToY (0.0f));
}

TEST_F (HistGraphFixture, AShrinkKeepsTheGraphScrolling)
{
    transport.setPlaying (true, 0.0);
    paintOf (*graph);
    // Moves the write index to 550, inside a ring of 600 but far beyond the 200 entries that
    // remain after the shrink. An index carried over unchanged would point outside the new ring.
    push (550, -20.0f, -1.0f, -22.0f);
    paintOf (*graph);
    ASSERT_EQ (graph->getHistory().getWriteIndex(), 550);

    graph->setSize (200, graphHeight);
    // 25 frames of 10 entries make 250, more than the new width, so the ring also wraps. Each
    // frame pushes a different input level, so a stale column cannot pass for the newest one.
    for (int frame = 0; frame < 25; ++frame)
    {
        push (10, (float) -frame, -2.0f, -30.0f);
        paintOf (*graph);
        ASSERT_EQ (queued(), 0) << "frame " << frame;
        EXPECT_EQ (graph->getHistory().inputAt (newest()), (float) -frame);
    }
}

TEST_F (HistGraphFixture, NonFiniteQueueValuesReadAsTheFloor)
{
    transport.setPlaying (true, 0.0);
    paintOf (*graph);
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
    // Positive infinity must end at the floor too; clamping it to the range would put it at the
    // top instead.
    for (float v : bad)
    {
        push (5, v, v, v);
        paintOf (*graph);
        EXPECT_EQ (graph->getHistory().inputAt (newest()), -60.0f);
        EXPECT_EQ (graph->getHistory().gainAt (newest()), -60.0f);
    }
}

TEST_F (HistGraphFixture, TinySizesPaintWithoutHarm)
{
    // 29 x 500 is too small in width only, so one short side is enough to count as unusable.
    for (auto size : { juce::Point<int> (1, 1), juce::Point<int> (29, 500), juce::Point<int> (0, 0) })
    {
        graph->setSize (size.x, size.y);
        paintOf (*graph);
        // Below 30 x 30 the rings and picture of the last usable size stay.
        EXPECT_EQ (graph->getHistory().getLength(), graphWidth);
    }
}

TEST_F (HistGraphFixture, SeparatorDragIsClampedAndStored)
{
    ASSERT_TRUE (graph->isInfoOn());
    // Works out the handle's position on every call, because each drag moves the separator. At
    // height 350 and separator 0.5 the handle is at y 175.
    const auto grip = [this]
    { return juce::Point<float> (8.0f, graphHeight * graph->getSeparator()); };

    drag (*graph, grip(), { { 8.0f, 0.0f } });
    EXPECT_FLOAT_EQ (graph->getSeparator(), 0.1f);
    EXPECT_TRUE (graph->getHistory().isFullRedrawPending());

    drag (*graph, grip(), { { 8.0f, (float) graphHeight } });
    EXPECT_FLOAT_EQ (graph->getSeparator(), 0.7f);

    drag (*graph, grip(), { { 8.0f, 0.5f * graphHeight } });
    EXPECT_NEAR (graph->getSeparator(), 0.5f, 0.01f);

    // Off the grip (too far right) nothing moves; nor with the info toggle off.
    drag (*graph, { 40.0f, 0.5f * graphHeight }, { { 40.0f, 0.2f * graphHeight } });
    EXPECT_NEAR (graph->getSeparator(), 0.5f, 0.01f);
    graph->getInfoButton().setToggleState (false, juce::dontSendNotification);
    drag (*graph, grip(), { { 8.0f, 0.2f * graphHeight } });
    EXPECT_NEAR (graph->getSeparator(), 0.5f, 0.01f);

    graph.reset();
    // The settings are looked up by the processor's name, not by instance, which is why a graph on
    // a second compressor below starts with the same separator and info state.
    const EditorViewSettings settings (compressor.getName());
    EXPECT_NEAR ((double) settings.get ("graph_separator_prop", 0.0), 0.5, 0.01);
    EXPECT_FALSE ((bool) settings.get ("infoEnabled", true));

    CompressorProcessor another;
    CompHistGraph next (&another);
    EXPECT_NEAR (next.getSeparator(), 0.5f, 0.01f);
    EXPECT_FALSE (next.isInfoOn());
}

TEST_F (HistGraphFixture, StoredSeparatorOutsideItsRangeIsClamped)
{
    graph.reset();
    EditorViewSettings settings (compressor.getName());
    // Covers a value above the range, one below it, a number stored as text, and an empty value
    // that must fall back to the default of 0.33.
    const juce::var stored[] = { 5.0, -1.0, "0.4", juce::var() };
    const float expected[] = { 0.7f, 0.1f, 0.4f, 0.33f };

    // A new graph is built for each value, since the stored separator is picked up during
    // construction.
    for (int i = 0; i < 4; ++i)
    {
        settings.set ("graph_separator_prop", stored[i]);
        CompHistGraph g (&compressor);
        EXPECT_NEAR (g.getSeparator(), expected[i], 1.0e-4f) << stored[i].toString();
    }
}

TEST_F (HistGraphFixture, ThresholdDragSetsTheLevelUnderTheMouse)
{
    compressor.getParam (P::thresholdIndex)->setUnnormalisedValue (-10.0f);
    // Pressing 3 px below the line must still grab it. The threshold then follows the mouse
    // position itself.
    const auto onLine = juce::Point<float> (300.0f, graph->levelToY (-10.0f) + 3.0f);

    drag (*graph, onLine, { { 300.0f, graph->levelToY (-30.0f) } });
    EXPECT_NEAR (threshold(), -30.0f, 0.5f);

    // Far from the line a press drags nothing.
    drag (*graph, { 300.0f, graph->levelToY (-55.0f) }, { { 300.0f, graph->levelToY (-5.0f) } });
    EXPECT_NEAR (threshold(), -30.0f, 0.5f);
}

TEST_F (HistGraphFixture, WithInfoOffAndTheMouseOutsideNoScalesAreDrawn)
{
    compressor.getParam (P::thresholdIndex)->setUnnormalisedValue (-20.0f);
    // Differences over the level area, clear of the label strip and the buttons.
    const auto difference = [] (const juce::Image& a, const juce::Image& b)
    {
        float sum = 0.0f;
        for (int y = 130; y < 340; ++y)
            for (int x = 100; x < 500; x += 2)
                sum += std::abs (brightnessAt (a, x, y) - brightnessAt (b, x, y));
        return sum;
    };

    graph->getInfoButton().setToggleState (false, juce::dontSendNotification);
    const auto bare = paintOf (*graph);
    // Two paints of the same state must match exactly; otherwise the differences measured below
    // could come from the painting itself.
    EXPECT_EQ (difference (bare, paintOf (*graph)), 0.0f);

    graph->getInfoButton().setToggleState (true, juce::dontSendNotification);
    const auto withInfo = paintOf (*graph);
    EXPECT_GT (difference (bare, withInfo), 20.0f) << "the grid, the threshold line and the labels";

    // Hovering shows them with the info toggle off too.
    graph->getInfoButton().setToggleState (false, juce::dontSendNotification);
    graph->mouseEnter (at (*graph, { 20.0f, 20.0f }, { 20.0f, 20.0f }));
    EXPECT_GT (difference (bare, paintOf (*graph)), 20.0f);
}
// The shading is costly because it evaluates the compressor curve many times, so it is kept
// between frames. Each change must cause one recalculation, seen as more than 10 curve calls, and
// the following paint must need none. A new parameter that bends the curve needs a row in the
// table here.
TEST_F (HistGraphFixture, TheShadingFollowsEveryChangeOfTheCurveAndNothingElse)
{
    paintOf (*graph);
    paintOf (*graph);
    EXPECT_EQ (graph->getLastShadingCurveCalls(), 0) << "an unchanged frame asks the curve nothing";

    struct Change
    {
        const char* name;
        std::function<void()> apply;
    };
    // The rows run in order on one graph and build on each other. The separator row reads the
    // current height because the size row has just made the graph 300 high.
    const Change changes[] = {
        { "threshold", [this]
          { compressor.getParam (P::thresholdIndex)->setUnnormalisedValue (-31.0f); } },
        { "ratio", [this]
          { compressor.getParam (P::ratioIndex)->setUnnormalisedValue (0.9f); } },
        { "knee", [this]
          { compressor.getParam (P::kneeIndex)->setUnnormalisedValue (0.7f); } },
        { "mode", [this]
          { compressor.setCompressorMode (1); } },
        { "size", [this]
          { graph->setSize (500, 300); } },
        { "separator", [this]
          { drag (*graph, { 8.0f, graph->getHeight() * graph->getSeparator() }, { { 8.0f, 100.0f } }); } },
    };

    for (const auto& c : changes)
    {
        c.apply();
        paintOf (*graph);
        EXPECT_GT (graph->getLastShadingCurveCalls(), 10) << c.name;
        paintOf (*graph);
        EXPECT_EQ (graph->getLastShadingCurveCalls(), 0) << c.name;
    }
}

} // namespace

} // namespace comp_hist_graph_tests
