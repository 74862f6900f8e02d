/*
 * Renders a WaveGeneratorGraph without a window and checks its trail, write position and shown
 * pixels. The graph has two sources: values drained from a queue once one is set, or else a wave
 * computed from the generator. setSize gives the trail its length, one value per column, and
 * renderGraph then fills and draws it. Most tests here therefore set the source, then the size,
 * then fill the queue and render.
 */
#include "GraphTestSupport.h"

#include "modulation/WaveGenerator.h"
#include "support/TempDataFolder.h"
#include "ui/graphs/WaveGeneratorGraph.h"

#include <gtest/gtest.h>

#include <limits>

namespace wave_generator_graph_tests
{
using graph_testing::TwoParamEffect;

namespace
{
// Builds a new generator, queue and graph for each test. The queue is not connected until a test
// calls setValueQueue, so the computed wave is the default.
class WaveDisplay : public testing_support::TempDataFolderTest
{
protected:
    void SetUp() override
    {
        generator = std::make_shared<WaveGenerator>();
        queue->setSize (4096);
        graph = std::make_unique<WaveGeneratorGraph> (generator);
    }

    // Destroys the graph while the generator and queue it may use still exist.
    void TearDown() override { graph.reset(); }

    // Rising values make it visible which ones survived and in what order. The largest ramp here,
    // 250 values, fits the queue's 4096.
    void pushRamp (int count, float first)
    {
        std::vector<float> values ((size_t) count);

        for (int i = 0; i < count; ++i)
            values[(size_t) i] = first + (float) i;

        queue->write (values.data(), count);
    }

    /** Rows of the shown image where column x has a visible pixel. */
    std::vector<int> litRows (int x) const
    {
        std::vector<int> rows;
        const auto& image = graph->getShownImage();

        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                rows.push_back (y);

        return rows;
    }

    std::shared_ptr<WaveGenerator> generator;
    LockFreeQueue::Ptr queue = new LockFreeQueue();
    std::unique_ptr<WaveGeneratorGraph> graph;
};
} // namespace

// With no size set there is no trail to draw, and renderGraph still has to cope with being called.
TEST_F (WaveDisplay, BeforeTheFirstLayoutNothingButTheBackgroundIsDrawn)
{
    EXPECT_TRUE (graph->getTrail().isEmpty());
    graph->renderGraph();
    const auto& shown = graph->getShownImage();

    for (int y = 0; y < shown.getHeight(); y += 5)
        for (int x = 0; x < shown.getWidth(); x += 5)
            ASSERT_EQ (shown.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
}

// 250 values meet a trail of 100, so the first 150 are passed over and 150..249 remain.
TEST_F (WaveDisplay, AFullerQueueShowsOnlyTheNewestValuesInOrder)
{
    graph->setValueQueue (queue);
    graph->setSize (100, 60);
    pushRamp (250, 0.0f);
    graph->renderGraph();

    // The values that are not kept leave the queue too; otherwise the display would lag further
    // behind with each frame.
    EXPECT_EQ (queue->getNumReady(), 0);
    const auto& trail = graph->getTrail();
    ASSERT_EQ (trail.size(), 100);

    // Read from the write position on, the ring holds 150 .. 249 oldest first.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (trail[(graph->getWriteIndex() + i) % 100], 150.0f + (float) i) << i;
}

// The write position of 250 would lie outside the new trail of 100, so the shrink must bring it
// back in range before the next write.
TEST_F (WaveDisplay, FillingShrinkingAndFillingAgainStaysInsideTheTrail)
{
    graph->setValueQueue (queue);
    graph->setSize (300, 60);
    pushRamp (250, 0.0f);
    graph->renderGraph();
    ASSERT_EQ (graph->getWriteIndex(), 250);

    graph->setSize (100, 60);
    EXPECT_EQ (graph->getTrail().size(), 100);
    EXPECT_LT (graph->getWriteIndex(), 100);

    pushRamp (30, 1000.0f);
    graph->renderGraph();
    EXPECT_LT (graph->getWriteIndex(), 100);
    EXPECT_EQ (queue->getNumReady(), 0);
    EXPECT_TRUE (graph->getTrail().contains (1029.0f)); // the newest value arrived

    // Ten rounds of 37 write 370 values, more than three times round the trail, and since 37 does
    // not divide 100 the wrap falls at different offsets.
    for (int round = 0; round < 10; ++round)
    {
        pushRamp (37, 0.0f);
        graph->renderGraph();
        ASSERT_GE (graph->getWriteIndex(), 0);
        ASSERT_LT (graph->getWriteIndex(), graph->getTrail().size());
    }
}

// A side of ten pixels or less counts as no usable layout, whichever side it is, and the history
// stays as it was.
TEST_F (WaveDisplay, TenPixelsOrLessKeepTheTrailAndItsPosition)
{
    graph->setValueQueue (queue);
    graph->setSize (80, 40);
    pushRamp (30, 5.0f);
    graph->renderGraph();
    // auto drops the reference, so this is a snapshot that later changes to the graph cannot
    // touch.
    const auto trail = graph->getTrail();

    for (auto size : { juce::Point<int> (10, 40), juce::Point<int> (80, 10), juce::Point<int> (4, 4) })
    {
        graph->setSize (size.x, size.y);
        EXPECT_EQ (graph->getTrail(), trail) << size.toString();
        EXPECT_EQ (graph->getWriteIndex(), 30) << size.toString();
        // The trail keeps the 80 columns of the last accepted size, whatever the current width is.
        EXPECT_EQ (graph->getTrailLength(), 80) << size.toString();
    }
}

TEST_F (WaveDisplay, WithTheYParameterAtZeroTheLineLiesFlatAtTheCentre)
{
    TwoParamEffect effect;
    // Set before binding, so the graph sees zero from its first render.
    effect.y().setValueInternal (0.0f, false);
    graph->bindParameters (&effect.x(), &effect.y());
    generator->setFrequency (0.01f);
    graph->setSize (200, 100);
    graph->renderGraph();

    EXPECT_FLOAT_EQ (WaveGeneratorGraph::valueToPixelY (0.0f, 100.0f), 50.0f);

    for (int x : { 20, 60, 100, 140, 180 })
    {
        const auto rows = litRows (x);
        ASSERT_FALSE (rows.empty()) << x;
        // The line is the brightest part; the area under it is empty when the line lies on the baseline.
        int brightest = -1, best = -1;

        // The comparison is strict, so among equally bright rows the topmost wins.
        for (int y : rows)
            if (const int a = graph->getShownImage().getPixelAt (x, y).getBrightness() * 255; a > best)
                best = a, brightest = y;

        EXPECT_NEAR (brightest, 50, 1) << x;
    }
}

TEST_F (WaveDisplay, TheComputedWaveShowsTheOscillatorAroundItsPhaseAndNonFiniteValuesAsZero)
{
    // At 2 pi / 5000 a cycle takes 5000 steps, so 50 columns per cycle means 100 steps per column.
    generator->setFrequency (juce::MathConstants<float>::twoPi / 5000.0f); // one cycle over 50 columns
    generator->displayPhase = 0.0f;
    graph->setSize (100, 60);
    graph->renderGraph();

    const auto& trail = graph->getTrail();
    // Phase 0 at the centre column: sine 0; a quarter cycle (12.5 columns) later +1, as the
    // oscillator plays it (a falling saw then falls on screen too, like its chooser icon).
    EXPECT_NEAR (trail[50], 0.0f, 0.1f);
    // Column 62 is 12 columns after the centre: 12/50 of a cycle, about 86 degrees, where the sine
    // is 0.998. Column 37 is 13 before it, about -94 degrees, giving -0.998.
    EXPECT_NEAR (trail[62], 1.0f, 0.1f);
    EXPECT_NEAR (trail[37], -1.0f, 0.1f);

    // Non-finite input maps to the value 0, which is half of the 60-pixel height.
    EXPECT_FLOAT_EQ (WaveGeneratorGraph::valueToPixelY (std::numeric_limits<float>::quiet_NaN(), 60.0f), 30.0f);
    EXPECT_FLOAT_EQ (WaveGeneratorGraph::valueToPixelY (std::numeric_limits<float>::infinity(), 60.0f), 30.0f);
    EXPECT_FLOAT_EQ (WaveGeneratorGraph::valueToPixelY (-std::numeric_limits<float>::infinity(), 60.0f), 30.0f);

    // From here on the trail is fed by the queue. Bad values among good ones must not make the
    // whole line vanish, so a column in the middle has to stay lit.
    graph->setValueQueue (queue);
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.5f };
    queue->write (bad, 3);
    graph->renderGraph();
    EXPECT_FALSE (litRows (50).empty());
}

} // namespace wave_generator_graph_tests
