/*
 * Drives a VrelGraph, the XY pad, on the processor that the base fixture supplies. Samples go into
 * the processor's history queue, renderGraph or drainHistory takes them out, and the resulting
 * picture is read back pixel by pixel or compared with a reference painted another way. Mouse
 * events are handed straight to the pad, and their effect is read from parameters, control points
 * and the selection. Edit mode and the selected point sit in MainPanelState rather than in the
 * pad, so tests that depend on them set them first.
 */
#include "MainEditorTestSupport.h"

#include "ui/editor/VrelGraph.h"
#include "ui/foundation/FrameBlit.h"
#include "ui/foundation/StyleSheet.h"
#include "support/ImageBytes.h"

#include <cmath>
#include <functional>
#include <vector>

namespace xy_pad_tests
{
using namespace main_editor_testing;

namespace
{
class XYPadTest : public MainEditorTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the pad is built on its processor.
        MainEditorTest::SetUp();
        pad = std::make_unique<VrelGraph> (processor.get());
        // Engage is the parameter a press drives: the play tests expect 1 while the mouse is down
        // and 0 after the release.
        pad->setPressParameter (processor->getParam (BrindlexProcessor::engageIndex));
        pad->setBounds (0, 0, 400, 400);
    }

    void TearDown() override
    {
        // The pad was made from a plain pointer to the processor, so it goes before the base
        // fixture is torn down, the reverse of SetUp.
        pad.reset();
        MainEditorTest::TearDown();
    }

    // Queues first, first + 1 and so on, so a value tells its place in the sequence; whole numbers
    // of this size are exact as floats and can be compared with EXPECT_EQ. A failed ASSERT_TRUE
    // leaves only this helper, not the test that called it.
    void push (int count, float first = 0.0f)
    {
        auto queue = processor->getHistoryQueue();

        for (int i = 0; i < count; ++i)
            ASSERT_TRUE (queue->pushSingle (first + (float) i));
    }

    /** What draw paints over the pad's 400 x 400 through the editor's largest scale, 2.5. */
    static juce::Image paintThroughLargestScale (const std::function<void (juce::Graphics&)>& draw)
    {
        // 400 px times 2.5 is 1000 px. The image starts out transparent, so only what draw lays
        // down is compared.
        juce::Image out (juce::Image::ARGB, 1000, 1000, true);
        juce::Graphics g (out);
        g.addTransform (juce::AffineTransform::scale (2.5f));
        draw (g);
        return out;
    }

    std::unique_ptr<VrelGraph> pad;
};
} // namespace

TEST_F (XYPadTest, DrainingMovesTheQueueIntoTheRingWrappingAndKeepingOnlyTheNewestRingFull)
{
    struct Case
    {
        const char* name;
        int before;    // values drained first, which sets the write index
        int count;     // values then waiting
        int moved;     // what the drain reports
        int index;     // the write index after
        int checkAt;   // a ring position and the value it must hold
        float value;
    };

    // With a ring of 512, the second case writes 1000 to 1011 at positions 500 to 511 and 1012 to
    // 1019 at 0 to 7, which leaves the index at 8. The third fills exactly up to the end, so the
    // index must become 0 and not 512. In the last, 600 wait and the first 88 are dropped, so
    // position 0 holds 1088.
    const Case cases[] = {
        { "some values", 0, 100, 100, 100, 99, 1099.0f },
        { "wrapping at the end", 500, 20, 20, 8, 7, 1019.0f },
        { "the end itself", 500, 12, 12, 0, 511, 1011.0f },
        { "more than a ring: the oldest are skipped", 0, 600, 512, 0, 0, 1088.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new pad puts the write index back to 0. The queue belongs to the processor and carries
        // over between cases, so each case has to leave it empty.
        pad = std::make_unique<VrelGraph> (processor.get());

        push (c.before, 0.0f);
        pad->drainHistory();
        ASSERT_EQ (pad->getHistoryWriteIndex(), c.before % VrelGraph::ringLength);

        push (c.count, 1000.0f);
        EXPECT_EQ (pad->drainHistory(), c.moved);
        EXPECT_EQ (pad->getHistoryWriteIndex(), c.index);
        EXPECT_EQ (pad->getHistoryRing()[(size_t) c.checkAt], c.value);
        // Values that were skipped must have left the queue too, otherwise they would come out in
        // the next drain as if they were new.
        EXPECT_EQ (processor->getHistoryQueue()->getNumReady(), 0);
        EXPECT_EQ (pad->drainHistory(), 0) << "nothing ready, nothing moved";
    }
}

TEST_F (XYPadTest, RendersOnlyWithMoreThanTenValuesAndNeverWhileTheProcessorIsBusy)
{
    // Ten is the last count that is refused. Together with the single value pushed below it pins
    // the limit from both sides.
    push (10);
    pad->renderGraph();
    EXPECT_EQ (pad->getNumRenderedSteps(), 0) << "ten values are no audio";
    EXPECT_EQ (processor->getHistoryQueue()->getNumReady(), 10) << "and are left waiting";

    push (1);
    // Eleven values would now be enough, so only the busy flag can hold the step back.
    processor->busy = true;
    pad->renderGraph();
    EXPECT_EQ (pad->getNumRenderedSteps(), 0) << "a load is running";

    processor->busy = false;
    // The address is kept, not the pixels: a step draws into another buffer and then shows that
    // one, so the reference returned afterwards must point elsewhere.
    const auto shownBefore = &pad->getShownImage();
    pad->renderGraph();
    EXPECT_EQ (pad->getNumRenderedSteps(), 1);
    EXPECT_NE (&pad->getShownImage(), shownBefore) << "the buffer just drawn is shown";
}

TEST_F (XYPadTest, ThroughAScaleTheLayerUnderTheCanvasFollowsThePictureAtTheDevicePixels)
{
    // The pad has to be on the desktop and visible to count as showing, which the assertion below
    // makes sure of before anything is painted.
    pad->setVisible (true);
    pad->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    ASSERT_TRUE (pad->isShowing());
    pad->setEnabled (false); // nothing rendered and no marker while painting: only the layer

    constexpr int side = 1000;
    // Calls paint alone, so child components such as the canvas stay out of this picture.
    const auto paintPad = [&] { return paintThroughLargestScale ([&] (juce::Graphics& g) { pad->paint (g); }); };
    // The shadow with the first buffer stretched over it, made at the target's pixels.
    const auto expected = [&]
    {
        juce::Image out (juce::Image::ARGB, side, side, true);
        juce::Graphics g (out);
        g.fillAll (pad->getPaintColours().shadow.withAlpha (1.0f));
        g.drawImage (pad->getBackImage (0), juce::Rectangle<float> (0.0f, 0.0f, (float) side, (float) side));
        return out;
    };

    // Kept for the end of the test, where the drawn layer must differ from it. Without that, a
    // layer that never changed could pass the exact comparisons.
    const auto blank = paintPad();
    EXPECT_EQ (testing_support::largestByteDifference (blank, expected()), 0) << "blank";

    // Two steps: the second draws into the first buffer, which the layer shows.
    for (int step = 0; step < 2; ++step)
    {
        // Forty values are above the limit of ten, so each pass of the outer loop gives
        // renderGraph enough for one step.
        for (int j = 0; j < 40; ++j)
            ASSERT_TRUE (processor->getHistoryQueue()->pushSingle (0.5f * std::sin ((float) j * 0.3f)));

        pad->renderGraph();
    }

    ASSERT_EQ (pad->getNumRenderedSteps(), 2);
    const auto drawn = paintPad();
    EXPECT_EQ (testing_support::largestByteDifference (drawn, expected()), 0) << "after the steps";
    EXPECT_GT (testing_support::largestByteDifference (drawn, blank), 16) << "the steps drew nothing the layer shows";
    // A second paint with no step in between must give the same bytes, so painting may not alter
    // what the layer holds.
    EXPECT_EQ (testing_support::largestByteDifference (paintPad(), drawn), 0) << "shown again unchanged";

    pad->removeFromDesktop();
}

TEST_F (XYPadTest, PaintedWholeThroughAScaleThePadShowsTheFrameOverItsLayerAndMarkerAndStepsOnceForTheLayer)
{
    pad->setVisible (true);
    pad->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    ASSERT_TRUE (pad->isShowing());

    // Unlike a direct call of paint, paintEntireComponent draws the children as well, so this
    // picture includes the canvas.
    const auto paintWhole = [&] { return paintThroughLargestScale ([&] (juce::Graphics& g) { pad->paintEntireComponent (g, false); }); };
    // The layer and marker as the pad paints them, the canvas's frame laid over them.
    const auto layered = [&]
    {
        auto out = paintThroughLargestScale ([&] (juce::Graphics& g) { pad->paint (g); });
        juce::Graphics g (out);
        // This Graphics has no scale on it, so the frame is laid down pixel for pixel at the
        // origin; it matches only if the canvas made it at the target's 1000 px.
        frame_blit::drawAt (g, pad->getCanvas().getFrame(), {});
        return out;
    };

    for (int j = 0; j < 40; ++j)
        ASSERT_TRUE (processor->getHistoryQueue()->pushSingle (0.5f * std::sin ((float) j * 0.3f)));

    // No renderGraph was called: the values are waiting and the paint itself has to take the step.
    paintWhole();
    EXPECT_EQ (pad->getNumRenderedSteps(), 1) << "the step the layer shows is taken with the canvas's paint";

    juce::Image first;

    // From 0.5 to 0.2 the marker moves 0.3 of the width, 120 px on the pad and 300 px in the
    // scaled image. The first round has nothing to compare with and only stores its picture.
    for (const float x : { 0.5f, 0.2f })
    {
        SCOPED_TRACE (x);
        param (BrindlexProcessor::xIndex).setValueInternal (x, true);
        paintWhole(); // the canvas may write the picture the layer shows: laid again in the next paint
        const auto whole = paintWhole();
        EXPECT_EQ (testing_support::largestByteDifference (whole, layered()), 0);

        if (first.isValid())
        {
            EXPECT_GT (testing_support::largestByteDifference (whole, first), 64) << "the marker did not move";
        }

        first = whole;
    }

    // Five whole paints have run by now, but only the first found values waiting, so the count
    // stays at one.
    EXPECT_EQ (pad->getNumRenderedSteps(), 1) << "nothing new arrived";
    pad->removeFromDesktop();
}

TEST_F (XYPadTest, AtAnEdgeBetweenPixelsEveryPixelOfThePadIsPainted)
{
    // A backing at a place and scale where the pad's edges fall between pixels.
    struct Backing : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::white); }
    } backing;

    // The pad's edges at 1 and 401 land on 2.5 and 1002.5 at this scale, in the middle of a pixel.
    // The backing's own 402 px become exactly 1005, the size of the image below.
    backing.setBounds (0, 0, 402, 402);
    backing.addAndMakeVisible (*pad);
    pad->setTopLeftPosition (1, 1);
    backing.setVisible (true);
    backing.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    ASSERT_TRUE (pad->isShowing());

    for (const bool editMode : { false, true })
    {
        SCOPED_TRACE (editMode);
        MainPanelState::setPointEditMode (editMode);
        // A colour that serves as a marker for untouched pixels: the whole image starts with it,
        // and a pixel that still has exactly this value at the end was painted by nobody.
        const auto stale = juce::Colour (0xffff00ff);
        juce::Image out (juce::Image::ARGB, 1005, 1005, false);
        out.clear (out.getBounds(), stale);
        {
            juce::Graphics g (out);
            g.addTransform (juce::AffineTransform::scale (2.5f));
            // JUCE leaves the area under opaque children out of the parent's painting. A pixel
            // that a child covers only by half is therefore the place where both could leave a
            // gap.
            backing.paintEntireComponent (g, false);
        }

        int left = 0;

        for (int y = 0; y < out.getHeight(); ++y)
            for (int x = 0; x < out.getWidth(); ++x)
                left += out.getPixelAt (x, y) == stale ? 1 : 0;

        EXPECT_EQ (left, 0) << "pixels no component painted";
    }

    backing.removeFromDesktop();
    // The backing is local and the pad outlives it, so the pad is detached before the backing goes
    // out of scope.
    backing.removeChildComponent (pad.get());
}

TEST_F (XYPadTest, TheFeedbackFadesWhatItCarriesSoStrokesGoAndThePictureNeverTurnsOpaque)
{
    // Returns the mean alpha as a share from 0 to 1 and the highest single alpha from 0 to 255.
    // The mean shows how much of the pad is covered, the highest whether any stroke is left at
    // all.
    auto alphaOf = [] (const juce::Image& image)
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        double sum = 0.0;
        int most = 0;

        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
            {
                const auto a = pixels.getPixelColour (x, y).getAlpha();
                sum += a;
                most = juce::jmax (most, (int) a);
            }

        return std::make_pair (sum / (255.0 * pixels.width * pixels.height), most);
    };

    // Each step gets forty values of a sine whose phase runs on from step to step through i * 40 +
    // j, so the waveform has no jump between frames and always suffices for a render.
    auto steps = [&] (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            auto queue = processor->getHistoryQueue();

            for (int j = 0; j < 40; ++j)
                ASSERT_TRUE (queue->pushSingle (0.5f * std::sin ((float) (i * 40 + j) * 0.3f)));

            pad->renderGraph();
        }
    };

    // The four points of a new processor draw their shapes step after step.
    steps (300);
    ASSERT_EQ (pad->getNumRenderedSteps(), 300);
    const auto [drawn, brightest] = alphaOf (pad->getShownImage());
    EXPECT_GT (brightest, 64) << "the shapes show";
    // Feedback that faded too little would pile up over 300 steps; the bound allows half the full
    // coverage on average.
    EXPECT_LT (drawn, 0.5) << "the picture covers the pad like a sheet";

    // Without new strokes everything the picture carries fades away, whatever fade it drifted to.
    for (int k = 0; k < BrindlexProcessor::numControlPoints; ++k)
        processor->getControlPoint (k).enabled = false;

    steps (300);
    // Checks the highest alpha and not the mean, so a single pixel that stops fading just above
    // zero fails the test.
    EXPECT_EQ (alphaOf (pad->getShownImage()).second, 0) << "a stroke stays for good";
}

TEST_F (XYPadTest, AnEditModePressGrabsTheStartTheEndOrTheWholeArrowAndDragsWithinThePad)
{
    MainPanelState::setPointEditMode (true);

    struct Case
    {
        const char* name;
        // A press 5 px off the point at (80, 80) or (240, 240) takes that end alone, and one in
        // the middle of the shaft takes both. 40 px of movement is 0.1 of the pad. In the last
        // case 400 px would take the start to (1.2, -0.8) and the end to (1.6, -0.4), so both are
        // clamped to (1, 0).
        juce::Point<float> pressAt, moveBy;   // pixels on the 400 px pad
        juce::Point<float> start, end;        // the point after the drag
        bool grabsStart, grabsEnd;
    };

    // Point 2 runs from (0.2, 0.2) to (0.6, 0.6): 80 px to 240 px.
    const Case cases[] = {
        { "near the start", { 85.0f, 80.0f }, { 40.0f, 0.0f }, { 0.3f, 0.2f }, { 0.6f, 0.6f }, true, false },
        { "near the end", { 240.0f, 245.0f }, { 0.0f, -40.0f }, { 0.2f, 0.2f }, { 0.6f, 0.5f }, false, true },
        { "on the shaft", { 160.0f, 160.0f }, { 40.0f, 40.0f }, { 0.3f, 0.3f }, { 0.7f, 0.7f }, true, true },
        { "out past the edge", { 160.0f, 160.0f }, { 400.0f, -400.0f }, { 1.0f, 0.0f }, { 1.0f, 0.0f }, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The drag in the case before has moved the point, so it is put back each time.
        onlyPoint (2);
        placePoint (2, { 0.2f, 0.2f }, { 0.6f, 0.6f });

        pad->mouseDown (press (*pad, c.pressAt));
        EXPECT_EQ (MainPanelState::getSelectedControlPoint(), 2);
        EXPECT_EQ (pad->isGrabbingStart(), c.grabsStart);
        EXPECT_EQ (pad->isGrabbingEnd(), c.grabsEnd);

        // The drag is given as press position and current position, and the release repeats the
        // same place so that it adds no movement of its own.
        pad->mouseDrag (dragTo (*pad, c.pressAt, c.pressAt + c.moveBy));
        pad->mouseUp (dragTo (*pad, c.pressAt, c.pressAt + c.moveBy));

        const ControlPoint cp = processor->getControlPoint (2);
        EXPECT_NEAR (cp.start_x, c.start.x, 1.0e-5f);
        EXPECT_NEAR (cp.start_y, c.start.y, 1.0e-5f);
        EXPECT_NEAR (cp.end_x, c.end.x, 1.0e-5f);
        EXPECT_NEAR (cp.end_y, c.end.y, 1.0e-5f);
        // The release must clear both flags, or the next press would begin with an end still held.
        EXPECT_FALSE (pad->isGrabbingStart() || pad->isGrabbingEnd());
    }
}

TEST_F (XYPadTest, AnEditModePressSelectsASwitchedOffPointOnItsArrowAndMissesElsewhere)
{
    MainPanelState::setPointEditMode (true);

    // Parks every point, switched off, in the lower right corner, between 360 and 380 px, far from
    // both presses. Point 5 is then the only arrow near the first press.
    for (int k = 0; k < BrindlexProcessor::numControlPoints; ++k)
        placePoint (k, { 0.9f, 0.9f }, { 0.95f, 0.95f }, false);

    // The shaft runs from x 40 to 200 at y 200, so the press at (120, 210) is 10 px below it.
    placePoint (5, { 0.1f, 0.5f }, { 0.5f, 0.5f }, false);
    int selections = 0;
    struct Listener : juce::ChangeListener
    {
        int& n;
        explicit Listener (int& count) : n (count) {}
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++n; }
    } listener (selections);
    MainPanelState::getSelectionBroadcaster().addChangeListener (&listener);

    pad->mouseDown (press (*pad, { 120.0f, 210.0f }));
    pad->mouseUp (press (*pad, { 120.0f, 210.0f }));
    EXPECT_EQ (MainPanelState::getSelectedControlPoint(), 5) << "off, but its arrow was hit";

    // Point 1 is selected so that a miss can be told from a hit: a press that still found point 5,
    // or cleared the selection, would change it.
    MainPanelState::selectControlPoint (1);
    // A ChangeBroadcaster's change messages arrive through the message queue. Those of the steps
    // so far are delivered before the count is taken, or they would be counted against the press
    // that misses.
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    const int before = selections;
    // 100 px below the shaft of point 5, and about 247 px from the nearest end of the parked
    // arrows.
    pad->mouseDown (press (*pad, { 120.0f, 300.0f }));
    pad->mouseUp (press (*pad, { 120.0f, 300.0f }));
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    EXPECT_EQ (MainPanelState::getSelectedControlPoint(), 1) << "90 px away from every arrow";
    EXPECT_EQ (selections, before);

    // The broadcaster outlives this test while the listener is local, so it has to be taken off
    // before it goes out of scope.
    MainPanelState::getSelectionBroadcaster().removeChangeListener (&listener);
}

TEST_F (XYPadTest, EveryUnselectedArrowStandsOutFromThePadBehindItInEditMode)
{
    MainPanelState::setPointEditMode (true);

    // The contrast ratio of two opaque colours, from their relative luminance.
    auto contrast = [] (juce::Colour a, juce::Colour b)
    {
        auto luminance = [] (juce::Colour c)
        {
            auto channel = [] (float v) { return v <= 0.03928f ? v / 12.92f : std::pow ((v + 0.055f) / 1.055f, 2.4f); };
            return 0.2126f * channel (c.getFloatRed()) + 0.7152f * channel (c.getFloatGreen()) + 0.0722f * channel (c.getFloatBlue());
        };

        // The lighter colour goes on top, so the order of the arguments does not matter. Equal
        // colours give 1, black against white gives 1.05 / 0.05 = 21.
        const auto la = luminance (a), lb = luminance (b);
        return (juce::jmax (la, lb) + 0.05f) / (juce::jmin (la, lb) + 0.05f);
    };

    // The pad in edit mode with the given points switched on.
    auto render = [&] (std::function<bool (int)> isOn)
    {
        // Writes the switches in the processor's own points, so each call replaces the state left
        // by the one before.
        for (int k = 0; k < BrindlexProcessor::numControlPoints; ++k)
            processor->getControlPoint (k).enabled = isOn (k);

        juce::Image image (juce::Image::ARGB, 400, 400, true);
        juce::Graphics g (image);
        // Opaque, because the luminance of a pixel means something here only when nothing shows
        // through it.
        g.fillAll (pad->findColour (StyleSheet::shadowColourId).withAlpha (1.0f));
        pad->paintOverlay (g);
        return image;
    };

    // The selected point is a short arrow in the left margin: its light fill ends at its end dot,
    // so the others lie on the bare pad. Each other point runs across the pad in its own row.
    const int selected = 3;
    MainPanelState::selectControlPoint (selected);
    placePoint (selected, { 0.02f, 0.5f }, { 0.06f, 0.5f });

    // Rows are 0.11 of the height apart, 44 px, which keeps one arrow's pixels out of the next
    // one's samples. Point 0 lies at y 32, point 4 at y 208.
    auto rowOf = [] (int k) { return 0.08f + 0.11f * (float) k; };

    for (int k = 0; k < BrindlexProcessor::numControlPoints; ++k)
        if (k != selected)
            placePoint (k, { 0.2f, rowOf (k) }, { 0.9f, rowOf (k) });

    // The two pictures differ only in the unselected points, so the second gives, at each sampled
    // pixel, the very background that an arrow has to stand out from.
    const auto all = render ([] (int) { return true; });
    const auto behind = render ([&] (int k) { return k == selected; });

    for (int k = 0; k < BrindlexProcessor::numControlPoints; ++k)
    {
        if (k == selected)
            continue;

        const auto y = juce::roundToInt (400.0f * rowOf (k));

        // The arrows run from 0.2 to 0.9 of the width, so 80 and 360 px are their ends and 220 px
        // is the middle.
        for (const auto x : { 80, 220, 360 }) // start dot, shaft, end dot
            EXPECT_GE (contrast (all.getPixelAt (x, y), behind.getPixelAt (x, y)), 3.0f) << "point " << k << " at x " << x;
    }
}

TEST_F (XYPadTest, ReleasingInEitherModeSetsEngageToZeroAndEndsEveryGestureThePressOpened)
{
    for (const bool editMode : { false, true })
    {
        SCOPED_TRACE (editMode ? "edit mode" : "play mode");
        MainPanelState::setPointEditMode (editMode);
        pad->mouseDown (press (*pad, { 200.0f, 200.0f }));

        // Whatever else opened gestures meanwhile (the host, Engage's own link to the Controls).
        param (BrindlexProcessor::engageIndex).setUnnormalisedValue (1.0f);

        // Opens a gesture on each parameter from Engage up to, but not including, recAutoIndex.
        // The release has to close them all, not just those the pad itself began.
        for (int i = BrindlexProcessor::engageIndex; i < BrindlexProcessor::recAutoIndex; ++i)
            param (i).beginGesture();

        pad->mouseUp (press (*pad, { 200.0f, 200.0f }));

        EXPECT_EQ (param (BrindlexProcessor::engageIndex).getValue(), 0.0f);

        for (int i = BrindlexProcessor::engageIndex; i < BrindlexProcessor::recAutoIndex; ++i)
            EXPECT_FALSE (param (i).isChanging()) << param (i).getName (100);
    }
}

TEST_F (XYPadTest, APlayDragMovesXYAndEngageInOneGestureEachAndTheControlsFollowTheMorph)
{
    onlyPoint (0);
    // A level arrow over the whole width, so moving X alone carries the drag along it.
    placePoint (0, { 0.0f, 0.5f }, { 1.0f, 0.5f });
    GestureCounter gestures (*processor);

    pad->mouseDown (press (*pad, { 40.0f, 100.0f }));
    EXPECT_EQ (param (BrindlexProcessor::engageIndex).getValue(), 1.0f);

    // The pad's 400 px map to 0 to 1, so these are X values of 0.2, 0.5 and 0.8. Y stays at 100 px
    // from the top, a quarter of the height, and reads 0.75.
    for (const float x : { 80.0f, 200.0f, 320.0f })
    {
        pad->mouseDrag (dragTo (*pad, { 40.0f, 100.0f }, { x, 100.0f }));
        EXPECT_NEAR (param (BrindlexProcessor::xIndex).getValue(), x / 400.0f, 1.0e-3f);
        EXPECT_NEAR (param (BrindlexProcessor::yIndex).getValue(), 0.75f, 1.0e-3f) << "Y runs upwards";
        // Checked within the drag, after each move, so the control has to follow at once and not
        // only on release.
        EXPECT_NEAR (processor->getControl (0).getValue(), processor->getControlPointValue (0), 1.0e-4f) << x;
    }

    pad->mouseUp (dragTo (*pad, { 40.0f, 100.0f }, { 320.0f, 100.0f }));

    // Three moves must still make one gesture per parameter: begun once, ended once at the
    // release.
    for (const int i : { (int) BrindlexProcessor::engageIndex, (int) BrindlexProcessor::xIndex, (int) BrindlexProcessor::yIndex })
    {
        EXPECT_EQ (gestures.begins[i], 1) << i;
        EXPECT_EQ (gestures.ends[i], 1) << i;
    }

    EXPECT_EQ (param (BrindlexProcessor::engageIndex).getValue(), 0.0f);
}

TEST_F (XYPadTest, ThroughATonePlayDragAndNewPointColoursTheOnePassStepDrawsTheRenderersPicture)
{
    // A second pad on the same processor steps through the framework's renderer. Each frame
    // both get the same waveform, and their drifts start from the same seed, so their
    // pictures differ only by how the last one was carried into the next.
    VrelGraph reference (processor.get());
    reference.setFeedbackThroughRenderer (true);
    pad->seedDrift (7919);
    reference.seedDrift (7919);
    reference.setPressParameter (processor->getParam (BrindlexProcessor::engageIndex));
    // Equal bounds give both pads pictures of one size, which the byte comparison needs.
    reference.setBounds (pad->getBounds());
    int sample = 0, frames = 0, worst = 0, brightest = 0;

    auto frame = [&]
    {
        // The tone is made once per frame and sample runs on across frames, so both pads see one
        // continuous sine.
        std::vector<float> tone (40);

        for (auto& v : tone)
            v = 0.6f * std::sin (0.21f * (float) sample++);

        // The two pads share the processor's queue, and a render empties it. The same values are
        // therefore pushed again before each pad's turn.
        for (auto* graph : { pad.get(), &reference })
        {
            auto queue = processor->getHistoryQueue();

            for (const auto v : tone)
                ASSERT_TRUE (queue->pushSingle (v));

            graph->renderGraph();
        }

        ++frames;
        // Both counts must match the number of frames: had one pad skipped a step, its pictures
        // would be a frame behind and the comparison meaningless.
        ASSERT_EQ (pad->getNumRenderedSteps(), frames);
        ASSERT_EQ (reference.getNumRenderedSteps(), frames);
        const auto difference = testing_support::largestByteDifference (pad->getShownImage(), reference.getShownImage());
        // A byte may be off by 2 of 255, as the two ways may round differently. Since each picture
        // feeds the next, the check runs on every frame, where a growing error shows up early.
        ASSERT_LE (difference, 2) << "frame " << frames;
        worst = juce::jmax (worst, difference);

        const juce::Image::BitmapData pixels (pad->getShownImage(), juce::Image::BitmapData::readOnly);

        // Every third pixel in both directions is enough to find out whether something bright was
        // drawn.
        for (int y = 0; y < pixels.height; y += 3)
            for (int x = 0; x < pixels.width; x += 3)
                brightest = juce::jmax (brightest, (int) pixels.getPixelColour (x, y).getAlpha());
    };

    // A tone with the points of a new processor.
    for (int i = 0; i < 120; ++i)
        frame();

    // A play drag across the pad: X and Y move the points' values, "Engage" lays the glow
    // over the whole picture, out to the edges the transform moves.
    const juce::Point<float> from { 60.0f, 300.0f };
    pad->mouseDown (press (*pad, from));

    for (int i = 0; i < 60; ++i)
    {
        // The mouse event goes only to the first pad. The reference is affected through the
        // parameters of the processor they share.
        pad->mouseDrag (dragTo (*pad, from, from + juce::Point<float> (4.5f * (float) i, -3.5f * (float) i)));
        frame();
    }

    pad->mouseUp (dragTo (*pad, from, { 330.0f, 90.0f }));

    // New colours for every point, then the picture left to fade with the tone.
    for (int k = 0; k < BrindlexProcessor::numControlPoints; ++k)
        if (auto* value = processor->getControl (k).getValueObject())
            value->setColour (juce::Colour::fromHSV ((float) k / 8.0f, 0.9f, 1.0f, 1.0f), false);

    for (int i = 0; i < 120; ++i)
        frame();

    // Two empty pictures would also agree, so the comparison counts only if something bright was
    // seen.
    EXPECT_GT (brightest, 64) << "the picture shows nothing to compare";
    RecordProperty ("largest_difference", worst);
}

TEST_F (XYPadTest, DistanceToASegmentIsToItsFootOnTheSegmentElseToTheNearerEnd)
{
    struct Case
    {
        juce::Line<float> segment;
        juce::Point<float> p, nearest;
        float distance;
    };

    // The foot of (5, 3) is (5, 0), on the segment, at distance 3. The feet of the next two lie
    // beyond the ends, so the end counts, at a distance of 5 from sides 3 and 4. In the last case
    // there is no direction to project on, and the distance is simply that to the one point.
    const Case cases[] = {
        { { 0.0f, 0.0f, 10.0f, 0.0f }, { 5.0f, 3.0f }, { 5.0f, 0.0f }, 3.0f },
        { { 0.0f, 0.0f, 10.0f, 0.0f }, { -3.0f, 4.0f }, { 0.0f, 0.0f }, 5.0f },
        { { 0.0f, 0.0f, 10.0f, 0.0f }, { 13.0f, -4.0f }, { 10.0f, 0.0f }, 5.0f },
        { { 2.0f, 2.0f, 2.0f, 2.0f }, { 5.0f, 6.0f }, { 2.0f, 2.0f }, 5.0f }, // a zero-length arrow
    };

    for (const auto& c : cases)
    {
        const auto r = distanceToSegment (c.segment, c.p);
        EXPECT_FLOAT_EQ (r.distance, c.distance);
        EXPECT_EQ (r.nearest, c.nearest);
    }
}

TEST_F (XYPadTest, BrokenPointsAndSamplesDrawWithoutCrashingAndNothingNonFiniteReachesAParameter)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    for (int k = 0; k < BrindlexProcessor::numControlPoints; ++k)
    {
        auto& cp = processor->getControlPoint (k);
        cp.enabled = true;
        // Radial and plain points alternate, so both ways of drawing meet the broken values.
        cp.radial = k % 2 == 0;
        cp.plugIndex = k < 4 ? 40 : k; // slots past the chain's end
        cp.paramIndex = 999;
    }

    // One kind of damage per point: a coordinate that is no number, one far above 1 and one below
    // 0.
    processor->getControlPoint (0).start_x = nan;
    processor->getControlPoint (1).end_y = 7.0f;
    processor->getControlPoint (2).start_x = -3.0f;
    placePoint (3, { 0.5f, 0.5f }, { 0.5f, 0.5f }); // zero length
    processor->getControlPoint (3).plugIndex = 40;

    auto queue = processor->getHistoryQueue();
    param (BrindlexProcessor::engageIndex).setUnnormalisedValue (1.0f);

    for (const bool editMode : { false, true })
    {
        // Of every three values the first is NaN, the second infinite and the third a usable sine,
        // so bad samples sit next to good ones all through the ring.
        for (int i = 0; i < 200; ++i)
            queue->pushSingle (i % 3 == 0 ? nan : (i % 3 == 1 ? inf : std::sin ((float) i * 0.3f)));

        MainPanelState::setPointEditMode (editMode);
        MainPanelState::selectControlPoint (3);
        pad->renderGraph();
        const auto frame = graph_testing::paintFrame (*pad);
        EXPECT_TRUE (frame.isValid());
        pad->mouseDown (press (*pad, { 200.0f, 200.0f }));
        // The press at (200, 200) hits point 3, whose two ends both lie there, and the drag leaves
        // the pad to the right and the top.
        pad->mouseDrag (dragTo (*pad, { 200.0f, 200.0f }, { 900.0f, -50.0f }));
        pad->mouseUp (dragTo (*pad, { 200.0f, 200.0f }, { 900.0f, -50.0f }));
    }

    // One step for each mode: broken samples must not make the renderer skip its turn.
    EXPECT_EQ (pad->getNumRenderedSteps(), 2);

    for (int i = 0; i < processor->getNumParams(); ++i)
        EXPECT_TRUE (std::isfinite (param (i).getValue())) << param (i).getName (100);

    for (int k = 0; k < BrindlexProcessor::numControlPoints; ++k)
        EXPECT_TRUE (std::isfinite (processor->getControlPointValue (k))) << k;
}

TEST_F (XYPadTest, ARadialPointDrawsTheWaveformAroundItselfPlainly)
{
    // One radial point in the middle of the pad, the last waveform a tone.
    for (int k = 1; k < BrindlexProcessor::numControlPoints; ++k)
        processor->getControlPoint (k).enabled = false;

    auto& cp = processor->getControlPoint (0);
    cp.enabled = true;
    cp.radial = true;
    cp.start_x = cp.start_y = 0.5f;
    cp.end_x = 0.5f;
    cp.end_y = 0.1f;

    auto queue = processor->getHistoryQueue();

    // One whole ring of samples, so the waveform drawn holds nothing from before the tone.
    for (int i = 0; i < VrelGraph::ringLength; ++i)
        ASSERT_TRUE (queue->pushSingle (0.25f * std::sin ((float) i * 0.7f)));

    pad->renderGraph();
    ASSERT_EQ (pad->getNumRenderedSteps(), 1);

    // The most opaque pixels form the waveform's ring around the point, well clear of the
    // point itself, and are drawn plainly (not as a faint trace of the fill's colour).
    const auto& picture = pad->getShownImage();
    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);
    // Measured in the picture's own pixels, whose number need not be the pad's 400.
    const juce::Point<float> centre (picture.getWidth() * 0.5f, picture.getHeight() * 0.5f);
    int most = 0;
    float nearest = 1.0e9f, farthest = 0.0f;

    // The first pass finds the highest alpha, the second measures where the pixels lie that reach
    // three quarters of it; with a highest alpha of 200, those from 150 up. The brightest pixel
    // itself always qualifies, so nearest and farthest are always set.
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            most = juce::jmax (most, (int) pixels.getPixelColour (x, y).getAlpha());

    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (pixels.getPixelColour (x, y).getAlpha() >= most * 3 / 4)
            {
                const auto distance = centre.getDistanceFrom ({ (float) x, (float) y });
                nearest = juce::jmin (nearest, distance);
                farthest = juce::jmax (farthest, distance);
            }

    EXPECT_GT (most, 160) << "the waveform is a faint trace";
    // The brightest pixels must form a band: none within 10 px of the centre and none as far out
    // as 0.4 of the width.
    EXPECT_GT (nearest, 10.0f) << "the brightest of the picture sits on the point, not on the ring around it";
    EXPECT_LT (farthest, 0.4f * (float) picture.getWidth()) << "something else is drawn as plainly as the waveform";
}

} // namespace xy_pad_tests
