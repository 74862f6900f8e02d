/*
 * Feeds values into three lock-free queues for input, gain and output, lets render move them into
 * the renderer's rings and draw them, then reads back the rings, the write index or the image's
 * pixels. The three rings share one write index, so much of the checking is that they stay in
 * step. That index names the next slot to write, which in a filled ring is also the oldest entry.
 * A size has to be set before there is a display to check, and a new size starts the rings again.
 * The two dB-to-row mappings are fixed here, so expected pixel rows can be worked out by hand.
 */
#include "ui/graphs/LevelHistoryRenderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace level_history_renderer_tests
{
namespace
{
// Tall enough for both mappings below, whose lowest row is 90.
constexpr int imageHeight = 100;

// Levels 0..-60 dB over y 10..90; gains 0..-60 dB over y 2..40.
float testLevelToY (float db) { return 10.0f + 80.0f * juce::jlimit (0.0f, 1.0f, db / -60.0f); }
// At -6 dB this gives 2 + 38 * 0.1 = 5.8. Values above 0 dB clamp to row 2 and values below -60 dB
// to row 40. The range overlaps the level rows 10..40, so pixel checks near row 10 keep the gain
// at 0 dB to hold its trace out of the way.
float testGainToY (float db) { return 2.0f + 38.0f * juce::jlimit (0.0f, 1.0f, db / -60.0f); }

// The threshold has to be exceeded, not just met: with 3, three waiting triples stay queued and
// four are taken. The last setting, -60, is the same floor at which both mappings reach their
// lowest row.
LevelHistoryRenderer::Settings testSettings (int intakeThreshold = 3)
{
    return { testLevelToY, testGainToY, intakeThreshold, -60.0f };
}

// Full opacity matters because the pixel checks look for any alpha above zero, so a stray fill
// cannot slip by as too faint.
LevelHistoryRenderer::Style opaqueStyle()
{
    LevelHistoryRenderer::Style style;
    const LevelHistoryRenderer::StopColours white { juce::Colours::white, juce::Colours::white, juce::Colours::white, juce::Colours::white, juce::Colours::white };
    style.inputLine = style.outputLine = white;
    style.inputArea = style.outputArea = white;
    style.gainTop = style.gainBottom = juce::Colours::red;
    style.gainBottomY = 40.0f;
    return style;
}

// Owns the three queues of one display. view() hands out raw pointers, so this object has to
// outlive the render call that uses them.
struct Queues
{
    // The members are initialised before this body runs, so the pointers are already valid here.
    // push() does not look for free space; the largest fill in these tests, 700 values per queue,
    // fits the default of 1000.
    Queues (int capacity = 1000)
    {
        for (auto* q : { input.get(), gain.get(), output.get() })
            q->setSize (capacity);
    }

    void push (float in, float g, float out)
    {
        input->pushSingle (in);
        gain->pushSingle (g);
        output->pushSingle (out);
    }

    // Adds the same triple count times, so the queues grow by equal amounts.
    void pushMany (int count, float in, float g, float out)
    {
        for (int i = 0; i < count; ++i)
            push (in, g, out);
    }

    LevelHistoryRenderer::Queues view() const { return { input.get(), gain.get(), output.get() }; }

    LockFreeQueue::Ptr input { new LockFreeQueue() }, gain { new LockFreeQueue() }, output { new LockFreeQueue() };
};

// Both row limits are included, so 9..11 accepts a line at row 10 with one row of tolerance either
// way.
bool columnHasInk (const juce::Image& image, int x, int y0, int y1)
{
    for (int y = y0; y <= y1; ++y)
        if (image.getPixelAt (x, y).getAlpha() > 0)
            return true;
    return false;
}

// Runs a real writer thread against render. If intake ever took different counts from the queues,
// the rings would shift against each other and the counters at one index would differ. Counters up
// to 100000 are exact in a float, which holds whole numbers up to 2^24, so comparing for equality
// is sound.
TEST (LevelHistoryRenderer, RingsStayAlignedWhileAWriterPushesTriples)
{
    LevelHistoryRenderer renderer (testSettings());
    renderer.setSize (200, imageHeight);
    Queues queues (256);

    constexpr int triples = 100000;
    std::atomic<bool> done { false };

    // Each triple carries one counter in all three queues, pushed one queue at a
    // time so that the reader often finds a triple half written.
    std::thread writer ([&]
                        {
        // Starts at 1 because the reader treats a value above zero as written.
        for (int c = 1; c <= triples; ++c)
        {
            // This thread is the sole producer, so free space can only grow after the check and
            // the three pushes below cannot overflow a queue.
            while (queues.input->getFreeSpace() < 3 || queues.gain->getFreeSpace() < 3 || queues.output->getFreeSpace() < 3)
                std::this_thread::yield();
            queues.input->pushSingle ((float) c);
            queues.gain->pushSingle ((float) c);
            queues.output->pushSingle ((float) c);
        }
        // Set after the last push, so a reader that sees it knows that nothing more will be
        // queued.
        done = true; });

    const auto style = opaqueStyle();
    int misaligned = 0;
    float newest = 0.0f;
    // Entries not yet reached still hold their start values (levels -60, gain 0).
    const auto written = [&] (int i)
    { return renderer.inputAt (i) > 0.0f || renderer.gainAt (i) > 0.0f || renderer.outputAt (i) > 0.0f; };

    // The output queue is filled last in each triple, so it is the one that decides when work
    // remains. Reading done before the count matters: once done is true, the count covers the
    // final triple.
    while (! done || queues.output->getNumReady() > 0)
    {
        if (done)
            renderer.requestFullRedraw(); // drains the last few, below the intake threshold
        // Zero means too few complete triples were waiting, so give the writer a turn.
        if (renderer.render (queues.view(), false, style) == 0)
            std::this_thread::yield();

        for (int i = 0; i < renderer.getLength(); ++i)
            if (written (i) && (renderer.inputAt (i) != renderer.gainAt (i) || renderer.inputAt (i) != renderer.outputAt (i)))
                ++misaligned;

        // The newest entry lies one before the write index. Adding the length first keeps the
        // result in range at index 0: (0 + 199) % 200 = 199.
        const int last = (renderer.getWriteIndex() + renderer.getLength() - 1) % renderer.getLength();
        if (written (last))
        {
            // Equal is allowed because a pass that took nothing sees the same newest value again.
            EXPECT_GE (renderer.inputAt (last), newest);
            newest = renderer.inputAt (last);
        }
    }
    writer.join();

    EXPECT_EQ (misaligned, 0);
    EXPECT_EQ (newest, (float) triples);
    // The loop waited for the output queue alone; these two show that the others were drained by
    // the same amount.
    EXPECT_EQ (queues.input->getNumReady(), 0);
    EXPECT_EQ (queues.gain->getNumReady(), 0);

    // The ring holds rising counters from the oldest entry to the newest.
    for (int k = 1; k < renderer.getLength(); ++k)
    {
        // k starts at 1 because k = 0 is the oldest entry, and the one before it in the ring is
        // the newest, where the rise breaks.
        const int i = (renderer.getWriteIndex() + k) % renderer.getLength();
        const int previous = (i + renderer.getLength() - 1) % renderer.getLength();
        EXPECT_GT (renderer.inputAt (i), renderer.inputAt (previous)) << "at " << i;
    }
}

// A write index of 550 would lie outside a ring of 200, so shrinking has to reset the index
// together with the contents.
TEST (LevelHistoryRenderer, AShrinkRestartsTheRingsAndKeepsScrolling)
{
    LevelHistoryRenderer renderer (testSettings());
    renderer.setSize (600, imageHeight);
    Queues queues;
    const auto style = opaqueStyle();

    queues.pushMany (550, -12.0f, -3.0f, -15.0f);
    // 550 fits the 600-entry ring, so the index does not wrap and equals the count.
    ASSERT_EQ (renderer.render (queues.view(), false, style), 550);
    ASSERT_EQ (renderer.getWriteIndex(), 550);

    renderer.setSize (200, imageHeight);
    EXPECT_EQ (renderer.getLength(), 200);
    EXPECT_EQ (renderer.getWriteIndex(), 0);
    EXPECT_EQ (renderer.getImage().getWidth(), 200);
    // First and last entry stand for the whole ring: levels restart at the floor, gain at 0 dB.
    for (int i : { 0, 199 })
    {
        EXPECT_EQ (renderer.inputAt (i), -60.0f);
        EXPECT_EQ (renderer.outputAt (i), -60.0f);
        EXPECT_EQ (renderer.gainAt (i), 0.0f);
    }

    // Thirty frames of ten make 300 points, which carries the index past the end of the ring:
    // after frame 19 it is 200 % 200 = 0.
    for (int frame = 0; frame < 30; ++frame)
    {
        queues.pushMany (10, (float) -frame, -1.0f, -2.0f);
        ASSERT_EQ (renderer.render (queues.view(), false, style), 10) << "frame " << frame;
        EXPECT_EQ (renderer.getWriteIndex(), (frame + 1) * 10 % 200);
        // Column 199 is the right edge of a 200-column image, where the newest point belongs.
        EXPECT_EQ (renderer.inputAt (renderer.ringIndexForColumn (199, 200)), (float) -frame);
    }
}

// Neither an unchanged size nor an empty one may restart the rings, so layout passes that change
// nothing keep the history.
TEST (LevelHistoryRenderer, ResizingToTheSameSizeKeepsTheHistory)
{
    LevelHistoryRenderer renderer (testSettings());
    renderer.setSize (300, imageHeight);
    Queues queues;
    queues.pushMany (40, -6.0f, -2.0f, -9.0f);
    renderer.render (queues.view(), false, opaqueStyle());

    renderer.setSize (300, imageHeight);
    renderer.setSize (0, 0);
    EXPECT_EQ (renderer.getWriteIndex(), 40);
    // The forty points went into slots 0..39, so 39 is the newest.
    EXPECT_EQ (renderer.inputAt (39), -6.0f);
    EXPECT_EQ (renderer.getImage().getWidth(), 300);
}

// The count taken is the smallest of the three fill levels, provided it exceeds the threshold and
// the display is not paused. Taking more from one queue than from another would pair values of
// different moments from then on.
TEST (LevelHistoryRenderer, IntakeTakesTheSameCountFromEachQueue)
{
    struct Case
    {
        const char* name;
        int threshold, input, gain, output;
        bool paused;
        // What render returns. It is capped at the ring length of 300, even when more values leave
        // the queues.
        int expectedTaken;
    };

    const Case table[] = {
        { "smallest count wins", 3, 10, 7, 9, false, 7 },
        { "output behind", 3, 12, 12, 5, false, 5 },
        { "at the threshold nothing moves", 3, 3, 3, 3, false, 0 },
        { "one above the threshold", 3, 4, 4, 4, false, 4 },
        { "other threshold, at it", 9, 9, 9, 9, false, 0 },
        { "other threshold, above it", 9, 10, 10, 10, false, 10 },
        { "paused consumes nothing", 3, 20, 20, 20, true, 0 },
        { "more than a ring-full", 3, 700, 700, 700, false, 300 },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        LevelHistoryRenderer renderer (testSettings (c.threshold));
        renderer.setSize (300, imageHeight);
        const auto style = opaqueStyle();
        Queues queues;
        // A pending full redraw takes values below the threshold too, so it is used up while the
        // queues are still empty.
        renderer.render (queues.view(), false, style); // the first full redraw

        // Value i is -i, so a value tells its place in the queue: after taking 7, the newest must
        // be -6.
        for (int i = 0; i < c.input; ++i)
            queues.input->pushSingle ((float) -i);
        for (int i = 0; i < c.gain; ++i)
            queues.gain->pushSingle ((float) -i);
        for (int i = 0; i < c.output; ++i)
            queues.output->pushSingle ((float) -i);

        EXPECT_EQ (renderer.render (queues.view(), c.paused, style), c.expectedTaken);
        EXPECT_EQ (renderer.getWriteIndex(), c.expectedTaken % 300);

        // Whatever was not taken stays queued, in step.
        const int moved = c.expectedTaken == 300 ? c.input : c.expectedTaken;
        // With 700 queued, render reports 300 but all 700 leave the queue; the oldest 400 are
        // passed over.
        EXPECT_EQ (queues.input->getNumReady(), c.input - moved);
        EXPECT_EQ (queues.gain->getNumReady(), c.gain - moved);
        EXPECT_EQ (queues.output->getNumReady(), c.output - moved);

        if (c.expectedTaken > 0)
        {
            const int newest = renderer.ringIndexForColumn (299, 300);
            // For 700 values the newest is -699, not -299, which shows that the latest part was
            // kept.
            const float expected = c.expectedTaken == 300 ? (float) -(c.input - 1) : (float) -(c.expectedTaken - 1);
            EXPECT_EQ (renderer.inputAt (newest), expected);
            EXPECT_EQ (renderer.gainAt (newest), expected);
            EXPECT_EQ (renderer.outputAt (newest), expected);
        }
    }
}

// One null queue stops intake from the other two as well, since taking from them alone would put
// the rings out of step. This holds even with the first full redraw still pending.
TEST (LevelHistoryRenderer, AnAbsentQueueMovesNothing)
{
    LevelHistoryRenderer renderer (testSettings());
    renderer.setSize (100, imageHeight);
    Queues queues;
    queues.pushMany (20, -1.0f, -1.0f, -1.0f);

    EXPECT_EQ (renderer.render ({ queues.input.get(), nullptr, queues.output.get() }, false, opaqueStyle()), 0);
    EXPECT_EQ (queues.input->getNumReady(), 20);
    EXPECT_EQ (renderer.render ({}, false, opaqueStyle()), 0);
}

// Positive infinity is the telling case: the mapping alone would clamp it to the top row, so the
// floor can only come from replacing the value before it is stored.
TEST (LevelHistoryRenderer, NonFiniteValuesAreDrawnAtTheFloor)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    for (float bad : { nan, inf, -inf })
    {
        SCOPED_TRACE (bad);
        LevelHistoryRenderer renderer (testSettings());
        renderer.setSize (100, imageHeight);
        Queues queues;
        queues.pushMany (4, -20.0f, -6.0f, -30.0f);
        // The good values come first, so the newest entry, read below, is a bad one.
        queues.pushMany (6, bad, bad, bad);

        ASSERT_EQ (renderer.render (queues.view(), false, opaqueStyle()), 10);
        const int newest = renderer.ringIndexForColumn (99, 100);
        EXPECT_EQ (renderer.inputAt (newest), -60.0f);
        EXPECT_EQ (renderer.outputAt (newest), -60.0f);
        EXPECT_EQ (renderer.gainAt (newest), -60.0f);

        // The traces must end at rows 90, 90 and 40, the floors of the two mappings.
        const auto ends = renderer.getTraceEnds();
        EXPECT_FLOAT_EQ (ends.input, testLevelToY (-60.0f));
        EXPECT_FLOAT_EQ (ends.output, testLevelToY (-60.0f));
        EXPECT_FLOAT_EQ (ends.gain, testGainToY (-60.0f));
    }
}

// The starting contents have to draw as a quiet signal: levels at row 90 and gain at row 2, with
// no filled area between them.
TEST (LevelHistoryRenderer, AFreshDisplayDrawsFlatTracesAtTheFloorAndNoGain)
{
    LevelHistoryRenderer renderer (testSettings());
    renderer.setSize (120, imageHeight);
    Queues queues;

    EXPECT_TRUE (renderer.isFullRedrawPending());
    renderer.render (queues.view(), true, opaqueStyle()); // a full redraw runs even while paused
    EXPECT_FALSE (renderer.isFullRedrawPending());

    const auto ends = renderer.getTraceEnds();
    EXPECT_FLOAT_EQ (ends.input, testLevelToY (-60.0f));
    EXPECT_FLOAT_EQ (ends.gain, testGainToY (0.0f));

    const auto& image = renderer.getImage();
    for (int x : { 5, 60, 115 })
    {
        EXPECT_TRUE (columnHasInk (image, x, 89, 91)) << x; // level traces at -60 dB
        EXPECT_TRUE (columnHasInk (image, x, 1, 3)) << x; // gain trace at 0 dB
        // Rows 20..80 lie clear of both traces, so any ink here would be an area fill that should
        // be empty.
        EXPECT_FALSE (columnHasInk (image, x, 20, 80)) << x; // nothing between
    }
}

// One point is one column. The gain stays at 0 dB, row 2, so ink in rows 9..11 comes from the
// level traces.
TEST (LevelHistoryRenderer, NewPointsScrollTheImageByTheirCount)
{
    LevelHistoryRenderer renderer (testSettings());
    renderer.setSize (120, imageHeight);
    Queues queues;
    const auto style = opaqueStyle();
    renderer.render (queues.view(), false, style);

    // Ten points at 0 dB draw a plateau at the top of the level area...
    queues.pushMany (10, 0.0f, 0.0f, 0.0f);
    ASSERT_EQ (renderer.render (queues.view(), false, style), 10);
    // The plateau covers the last ten columns, 110..119, so 115 is lit and 100 is not.
    EXPECT_TRUE (columnHasInk (renderer.getImage(), 115, 9, 11));
    EXPECT_FALSE (columnHasInk (renderer.getImage(), 100, 9, 11));

    // ...which twenty more points at the floor move twenty columns to the left.
    queues.pushMany (20, -60.0f, 0.0f, -60.0f);
    ASSERT_EQ (renderer.render (queues.view(), false, style), 20);
    // Moved by twenty, the plateau now covers 90..99: 95 is lit, while 115 and 80 lie to its right
    // and left.
    EXPECT_TRUE (columnHasInk (renderer.getImage(), 95, 9, 11));
    EXPECT_FALSE (columnHasInk (renderer.getImage(), 115, 9, 11));
    EXPECT_FALSE (columnHasInk (renderer.getImage(), 80, 9, 11));

    // Paused: nothing moves and nothing is consumed.
    queues.pushMany (20, 0.0f, 0.0f, 0.0f);
    // A plain juce::Image copy shares its pixels with the source, so comparing against one would
    // prove nothing.
    const auto before = renderer.getImage().createCopy();
    EXPECT_EQ (renderer.render (queues.view(), true, style), 0);
    EXPECT_EQ (queues.input->getNumReady(), 20);
    for (int x = 0; x < 120; x += 7)
        for (int y = 0; y < imageHeight; y += 3)
            ASSERT_EQ (renderer.getImage().getPixelAt (x, y).getARGB(), before.getPixelAt (x, y).getARGB());
}

// A full redraw rebuilds the picture from the rings, and has to place points taken in the same
// call just as scrolling would.
TEST (LevelHistoryRenderer, AFullRedrawShowsTheNewestPointAtTheRightEdge)
{
    LevelHistoryRenderer renderer (testSettings());
    renderer.setSize (100, imageHeight);
    Queues queues;
    const auto style = opaqueStyle();
    renderer.render (queues.view(), false, style);

    // Points that arrive with a full-redraw request still end at the right edge.
    queues.pushMany (30, -60.0f, 0.0f, -60.0f);
    queues.pushMany (5, 0.0f, 0.0f, 0.0f);
    renderer.requestFullRedraw();
    ASSERT_EQ (renderer.render (queues.view(), false, style), 35);

    // The last five points fill columns 95..99, so 98 is lit and 90 still shows the floor.
    EXPECT_TRUE (columnHasInk (renderer.getImage(), 98, 9, 11));
    EXPECT_FALSE (columnHasInk (renderer.getImage(), 90, 9, 11));
    EXPECT_EQ (renderer.inputAt (renderer.ringIndexForColumn (99, 100)), 0.0f);
    EXPECT_EQ (renderer.inputAt (renderer.ringIndexForColumn (94, 100)), -60.0f);
}

// Out-of-range indices return 0 instead of reading past the ring. The two valid reads give -60 and
// 1, so that 0 cannot be mistaken for a stored start value.
TEST (LevelHistoryRenderer, LookupsOutsideTheRingsReadZero)
{
    LevelHistoryRenderer renderer (testSettings());
    EXPECT_EQ (renderer.inputAt (-1), 0.0f);
    EXPECT_EQ (renderer.gainAt (renderer.getLength()), 0.0f);
    EXPECT_EQ (renderer.outputAt (0), -60.0f);
    EXPECT_EQ (renderer.gainAt (0), 1.0f);
}
} // namespace

} // namespace level_history_renderer_tests
