/*
 * Checks a two-parameter graph component for when it redraws, what it paints, how it maps the
 * mouse to parameters and how it resizes. The fixture builds a fresh effect and a 200 x 100 graph
 * bound to its parameters 0 and 1, and most tests change parameter state, paint a frame, then read
 * pixels or the counters kept by the graph and its canvas. Those counters (renders, desaturations,
 * composed frames) are cumulative, so the order of paints and state changes inside a test matters.
 * Value x runs left to right and value y bottom to top, which is why the expected pixel rows are
 * mirrored.
 */
#include "GraphTestSupport.h"

#include "parameters/MySharedData.h"
#include "support/ImageBytes.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "../../core/ParamTestProcessor.h"

#include <gtest/gtest.h>

#include <functional>

namespace xy_graph_tests
{
using graph_testing::FlatGraph;
using graph_testing::mouseAt;
using graph_testing::paintFrame;
using graph_testing::TwoParamEffect;

namespace
{
// Each test gets its own effect and graph, starting with both parameters active. The graph is
// built from a raw pointer to the effect, so the fixture owns both and controls the order in which
// they go.
class XYGraph : public testing_support::TempDataFolderTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, so whatever it sets up is in place before the effect and
        // the graph are constructed.
        TempDataFolderTest::SetUp();
        effect = std::make_unique<TwoParamEffect>();
        setActive (true);
        graph = std::make_unique<FlatGraph> (effect.get(), 0, 1);
        graph->setSize (200, 100);
    }

    void TearDown() override
    {
        // The reverse of SetUp: the graph goes while the effect it was given still exists, and the
        // base fixture is torn down last.
        graph.reset();
        effect.reset();
        TempDataFolderTest::TearDown();
    }

    // Switches both parameters together; tests that need one active and one inactive set them on
    // their own effect.
    void setActive (bool active)
    {
        effect->x().setActive (active);
        effect->y().setActive (active);
    }

    // Demands exactly equal channels and ignores alpha. That suits a back image read directly; a
    // composed frame carries blending on top and may need a looser saturation check as well.
    bool isGrey (juce::Colour c) const { return c.getRed() == c.getGreen() && c.getGreen() == c.getBlue(); }

    std::unique_ptr<TwoParamEffect> effect;
    std::unique_ptr<FlatGraph> graph;
};
} // namespace

TEST_F (XYGraph, ShouldRedrawFollowsEnablementEffectSwitchAndParameterActivity)
{
    // Says how the graph is tied to its effect: both indices valid, the x index -1, or bound at
    // first with the effect destroyed afterwards.
    enum Binding
    {
        bound,
        unbound,
        deletedProcessor
    };

    struct Case
    {
        const char* name;
        Binding binding;
        bool enabled, effectOn, xActive, yActive, expected;
    };

    // The activity flags matter while the graph is bound. The unbound and deleted rows have both
    // parameters inactive and still expect a redraw, whereas the effect switch still stops an
    // unbound graph.
    const Case cases[] = {
        { "bound, both active", bound, true, true, true, true, true },
        { "bound, x inactive", bound, true, true, false, true, false },
        { "bound, y inactive", bound, true, true, true, false, false },
        { "disabled", bound, false, true, true, true, false },
        { "effect switched off", bound, true, false, true, true, false },
        { "unbound", unbound, true, true, false, false, true },
        { "unbound but switched off", unbound, true, false, false, false, false },
        { "processor deleted", deletedProcessor, true, true, false, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A separate effect for each row, because one row destroys it and the fixture's effect has
        // to survive until TearDown.
        auto fx = std::make_unique<TwoParamEffect>();
        fx->x().setActive (c.xActive);
        fx->y().setActive (c.yActive);
        fx->getEnabledParam().setValueInternal (c.effectOn ? 1.0f : 0.0f, false);
        // Just the x index becomes -1; y stays at 1 and its parameter is inactive in those rows,
        // so one missing binding is enough for activity to be ignored.
        FlatGraph g (fx.get(), c.binding == unbound ? -1 : 0, 1);
        g.setEnabled (c.enabled);

        // Destroyed after the graph was constructed, so shouldRedraw() has to notice that its
        // processor is gone without touching the parameters.
        if (c.binding == deletedProcessor)
            fx.reset();

        EXPECT_EQ (g.shouldRedraw(), c.expected);
    }
}

TEST_F (XYGraph, IndicesPastTheArrayLeaveTheGraphUnbound)
{
    // Index 0 is valid and 99 is not: x stays bound, y becomes null, and the graph still wants to
    // redraw.
    FlatGraph g (effect.get(), 0, 99);
    EXPECT_EQ (g.getXParam(), &effect->x());
    EXPECT_EQ (g.getYParam(), nullptr);
    EXPECT_TRUE (g.shouldRedraw());
}

TEST_F (XYGraph, TheFirstFrameRendersEvenWhileInactiveAndShowsTheImageStretched)
{
    setActive (false);
    // Makes sure the render counted below comes from the first-frame rule and not from the usual
    // redraw condition.
    ASSERT_FALSE (graph->shouldRedraw());

    const auto frame = paintFrame (*graph);
    EXPECT_EQ (graph->renders, 1);
    EXPECT_TRUE (graph->hasRenderedOnce());
    // The back image covers the whole 200 x 100 canvas and fades out at its edges.
    for (auto p : { juce::Point<int> (12, 12), juce::Point<int> (100, 50), juce::Point<int> (187, 87) })
        EXPECT_GT (frame.getPixelAt (p.x, p.y).getRed(), 150) << p.toString();

    // The opposite corners must be almost transparent, while the points 12 pixels in from them,
    // (12, 12) and (187, 87), are already strongly coloured.
    EXPECT_LT (frame.getPixelAt (0, 0).getAlpha(), 40);
    EXPECT_LT (frame.getPixelAt (199, 99).getAlpha(), 40);
}

TEST_F (XYGraph, AnInactiveGraphTurnsGreyOnceAndRendersAgainWhenActive)
{
    // One active frame first, so the graph has coloured content to turn grey and the first-frame
    // render is already spent.
    paintFrame (*graph);
    ASSERT_EQ (graph->renders, 1);
    setActive (false);

    // The first of these five paints does the greying; the other four must neither render nor
    // desaturate again.
    for (int i = 0; i < 5; ++i)
        paintFrame (*graph);

    EXPECT_EQ (graph->renders, 1);
    EXPECT_EQ (graph->getNumDesaturations(), 1);
    EXPECT_TRUE (isGrey (graph->getBackImage (0).getPixelAt (100, 50)));

    // The greyed frame is composed once and then shown as kept.
    EXPECT_EQ (graph->getCanvas().getNumComposedFrames(), 2);
    // The composed count is 2 before and after this paint: one frame from the active state, one
    // from the greyed state.
    const auto kept = paintFrame (*graph);
    EXPECT_EQ (graph->getCanvas().getNumComposedFrames(), 2);
    // The composed pixel may have picked up slight colour from blending, so a saturation under 0.1
    // passes as well as exact grey.
    EXPECT_TRUE (isGrey (kept.getPixelAt (100, 50).withAlpha ((juce::uint8) 255)) || kept.getPixelAt (100, 50).getSaturation() < 0.1f);

    setActive (true);
    paintFrame (*graph);
    EXPECT_EQ (graph->renders, 2);
    // The new render has to replace the greyed pixels in the back image; otherwise the graph would
    // stay grey after being switched on again.
    EXPECT_FALSE (isGrey (graph->getBackImage (0).getPixelAt (100, 50)));

    setActive (false);
    paintFrame (*graph);
    paintFrame (*graph);
    // One greying from the first inactive spell and one from this one. The second paint of the
    // spell adds nothing.
    EXPECT_EQ (graph->getNumDesaturations(), 2);
}

TEST_F (XYGraph, AnInactiveGraphOverAColouredParentLooksAsTheFrameworkWouldDrawIt)
{
    // A parent with a gradient that shows through the graph's faded edges.
    struct Backdrop : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            // The gradient runs across the width, so a wrongly placed or wrongly blended graph
            // differs from the reference in colour as well as in brightness.
            g.setGradientFill (juce::ColourGradient (left, 0.0f, 0.0f, right, (float) getWidth(), 0.0f, false));
            g.fillAll();
        }

        const juce::Colour left { 0xff20a040 }, right { 0xff3050e0 };
    };

    // An offset that differs in x and y, so that swapped or dropped coordinates cannot cancel out.
    const juce::Point<int> at (17, 23);

    // One opaque colour and one with alpha 0x80, so the blend over the parent is exercised both at
    // the faded edges and across the middle.
    for (auto colour : { juce::Colour (0xffd04020), juce::Colour (0x80c06020) })
    {
        SCOPED_TRACE (colour.toDisplayString (true).toStdString());
        Backdrop parent;
        parent.setSize (240, 140);
        graph->colour = colour;
        graph->setTopLeftPosition (at);
        parent.addAndMakeVisible (*graph);

        setActive (true);
        paintFrame (*graph);
        setActive (false);
        paintFrame (*graph); // greyed and composed once; later frames show the kept frame
        // Remembered so that the assertion further down can prove that both drawings used the kept
        // frame and neither composed a new one.
        const auto composed = graph->getCanvas().getNumComposedFrames();

        const auto shown = parent.createComponentSnapshot (parent.getLocalBounds());

        // The framework's own drawing of the same tree: a path clip keeps the kept frame
        // off the vector blend.
        juce::Image reference (juce::Image::ARGB, parent.getWidth(), parent.getHeight(), true);
        {
            // The inner scope ends the graphics context before the reference pixels are read.
            juce::Graphics g (reference);
            juce::Path everything;
            everything.addRectangle (reference.getBounds().toFloat());
            g.reduceClipRegion (everything);
            parent.paintEntireComponent (g, true);
        }

        // A recomposition would mean the two pictures came from different frames, which would make
        // the pixel comparison meaningless.
        ASSERT_EQ (graph->getCanvas().getNumComposedFrames(), composed);

        // The graph and a band of the parent around it (the path clip softens the framework's
        // own last column of the parent).
        const auto compared = graph->getBounds().expanded (8);
        // The largest difference in a single channel over the area. With the graph at (17, 23) and
        // 200 x 100 in size, x runs from 9 to 224 and y from 15 to 130, inside the 240 x 140
        // parent.
        int worst = 0;

        for (int y = compared.getY(); y < compared.getBottom(); ++y)
            for (int x = compared.getX(); x < compared.getRight(); ++x)
            {
                const auto a = shown.getPixelAt (x, y), b = reference.getPixelAt (x, y);

                for (auto [p, q] : { std::pair { a.getRed(), b.getRed() }, std::pair { a.getGreen(), b.getGreen() },
                                     std::pair { a.getBlue(), b.getBlue() }, std::pair { a.getAlpha(), b.getAlpha() } })
                    worst = juce::jmax (worst, std::abs ((int) p - (int) q));
            }

        // One step of a channel is allowed, as two blending routes may round differently.
        EXPECT_LE (worst, 1);

        // The picture holds the grey graph (over the parent where translucent), and the parent
        // under its faded corner.
        const auto middle = shown.getPixelAt (at.x + 100, at.y + 50);
        // The parent's own colour beneath the graph's middle: 117 / 240, a little under halfway
        // along the gradient.
        const auto parentThere = parent.left.interpolatedWith (parent.right, (float) (at.x + 100) / (float) parent.getWidth());
        // An opaque grey graph hides the parent, so almost no saturation may remain. A translucent
        // one lets some through, so it is held to 70% of what the parent has there.
        EXPECT_LT (middle.getSaturation(), colour.isOpaque() ? 0.1f : parentThere.getSaturation() * 0.7f);
        const auto corner = shown.getPixelAt (at.x, at.y);
        // At x 17 the gradient has barely left its start: green is about 154 against 160 at the
        // left end, and red about 33. Both corner checks therefore hold if the parent shows
        // through there.
        EXPECT_NEAR (corner.getGreen(), parent.left.getGreen(), 30);
        EXPECT_GT (corner.getGreen(), corner.getRed() + 60);

        // The graph belongs to the fixture and outlives this local parent, so it is detached
        // before the parent is destroyed and can join a new one in the next pass.
        parent.removeChildComponent (graph.get());
    }
}

TEST_F (XYGraph, TheValueMarkerShowsOnlyWhileTheGraphRedraws)
{
    // On a black graph, brightness at the centre has to come from the marker, which the values 0.5
    // and 0.5 put at (100, 50).
    graph->colour = juce::Colours::black;
    effect->x().setValueInternal (0.5f, false);
    effect->y().setValueInternal (0.5f, false);

    // Paints a new frame at each call, so the second reading sees the state set by setActive() in
    // between.
    auto centreBrightness = [&]
    { return paintFrame (*graph).getPixelAt (100, 50).getBrightness(); };

    EXPECT_GT (centreBrightness(), 0.2f);
    setActive (false);
    EXPECT_LT (centreBrightness(), 0.1f);
}

TEST_F (XYGraph, AFrameIsComposedAgainOnlyWhenThePictureOrTheMarkerChanged)
{
    graph->colour = juce::Colours::black;
    graph->drawsOnRender = false; // a render with nothing new, as the pad's without audio
    effect->x().setValueInternal (0.3f, false);
    effect->y().setValueInternal (0.6f, false);
    paintFrame (*graph);
    // The baseline: the first paint composes one frame, and the steps below are measured as
    // differences from there.
    ASSERT_EQ (graph->getCanvas().getNumComposedFrames(), 1);

    struct Step
    {
        const char* name;
        std::function<void()> change;
        bool composes;
    };

    auto& x = effect->x();
    auto& y = effect->y();
    // The steps run in order and each starts from the state the last one left. That is why setting
    // x to 0.7 composes the first time and not the second, and why going inactive composes once
    // but staying so does not.
    const Step steps[] = {
        { "nothing new", [] {}, false },
        { "the render wrote", [&] { graph->drawsOnRender = true; }, true },
        { "the render wrote nothing again", [&] { graph->drawsOnRender = false; }, false },
        { "x moved", [&] { x.setValueInternal (0.7f, false); }, true },
        { "x set to where it stands", [&] { x.setValueInternal (0.7f, false); }, false },
        { "the modulation colour changed", [&] { y.modulationColour = juce::Colours::red; }, true },
        { "inactive: greyed, no marker", [&] { setActive (false); }, true },
        { "still inactive", [] {}, false },
        { "active again: the marker is back", [&] { setActive (true); }, true },
        { "active, nothing new", [] {}, false },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.change();
        // Taken after the change and before the paint, so the difference counts what this one
        // paint composed.
        const auto before = graph->getCanvas().getNumComposedFrames();
        paintFrame (*graph);
        EXPECT_EQ (graph->getCanvas().getNumComposedFrames() - before, step.composes ? 1 : 0);
        // Stops a step's drawing from carrying over; otherwise the following steps would compose
        // because of the render and not because of their own change.
        graph->drawsOnRender = false;
    }

    // The kept frame shows the marker where x now points, not where it was.
    const auto shown = paintFrame (*graph);
    // x is 0.7 and y 0.6 by now, which gives 0.7 * 200 = 140 and (1 - 0.6) * 100 = 40. The start
    // value x = 0.3 had put the marker at 60.
    EXPECT_GT (shown.getPixelAt (140, 40).getBrightness(), 0.2f);
    EXPECT_LT (shown.getPixelAt (60, 40).getBrightness(), 0.1f);
}

TEST_F (XYGraph, ThroughAScaleTheFrameIsKeptAtTheDevicePixelsItLandsOnAndShownOneToOne)
{
    struct Case
    {
        const char* name;
        juce::AffineTransform transform;
        juce::Rectangle<int> device; // where the graph's 200 x 100 land, edges rounded
    };

    // Each edge is rounded by itself. For 2.5x at (4.4, 7.3) the left edge 4.4 becomes 4 and the
    // right edge 504.4 becomes 504, so the width is 500; top and bottom go from 7.3 and 257.3 to 7
    // and 257.
    const Case cases[] = {
        { "unscaled, moved", juce::AffineTransform::translation (7.0f, 3.0f), { 7, 3, 200, 100 } },
        { "2x", juce::AffineTransform::scale (2.0f), { 0, 0, 400, 200 } },
        { "2.5x, a fraction of a pixel in", juce::AffineTransform::scale (2.5f).translated (4.4f, 7.3f), { 4, 7, 500, 250 } },
        { "1.5x, under a pixel in", juce::AffineTransform::scale (1.5f).translated (1.25f, 0.75f), { 1, 1, 300, 150 } },
        { "just under 1x", juce::AffineTransform::scale (0.985f).translated (2.0f, 1.0f), { 2, 1, 197, 99 } },
    };

    // Run on the spot, before the loop. It also leaves the graph inactive and greyed, so the
    // scaled frames below hold no marker and are compared with the same kind of picture.
    const auto unscaledMiddle = [&]
    {
        setActive (false);

        for (int i = 0; i < 3; ++i)
            paintFrame (*graph);

        return paintFrame (*graph).getPixelAt (100, 50);
    }();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Large enough for the biggest case, which ends at (504, 257). The plain opaque fill makes
        // wrongly touched pixels detectable.
        juce::Image backdrop (juce::Image::ARGB, 520, 270, true);
        backdrop.clear (backdrop.getBounds(), juce::Colour (0xff203040));

        // Draws onto a copy of the backdrop, so repeated calls start from the same pixels, and
        // calls the canvas directly to put the transform under the test's control.
        auto paintThrough = [&]
        {
            auto target = backdrop.createCopy();
            juce::Graphics g (target);
            g.addTransform (c.transform);
            graph->getCanvas().paint (g);
            return target;
        };

        paintThrough(); // composed anew at this size
        // Read after the first paint at this size, so the second paint must leave the count alone
        // to prove that the frame was kept.
        const auto composed = graph->getCanvas().getNumComposedFrames();
        const auto shown = paintThrough();

        // Kept: shown again without composing or resampling anything.
        EXPECT_EQ (graph->getCanvas().getNumComposedFrames(), composed);
        const auto& frame = graph->getCanvas().getFrame();
        // The frame has the size of the device rectangle and not of the component; otherwise
        // showing it would need resampling.
        EXPECT_EQ (frame.getBounds(), c.device.withZeroOrigin());

        auto expected = backdrop.createCopy();
        {
            // No transform here: the frame is placed at whole device pixels, so a zero difference
            // shows that the canvas drew it one to one.
            juce::Graphics g (expected);
            g.drawImageAt (frame, c.device.getX(), c.device.getY());
        }

        EXPECT_EQ (testing_support::largestByteDifference (shown, expected), 0);

        // The same picture as unscaled: the greyed colour under the same sheen.
        const auto middle = shown.getPixelAt (c.device.getCentreX(), c.device.getCentreY());

        for (auto [a, b] : { std::pair { middle.getRed(), unscaledMiddle.getRed() }, std::pair { middle.getGreen(), unscaledMiddle.getGreen() },
                             std::pair { middle.getBlue(), unscaledMiddle.getBlue() } })
            EXPECT_NEAR ((int) a, (int) b, 2);
    }
}

TEST_F (XYGraph, ThroughAScaleTheMarkerLiesWhereItsValuesPointAtTheDevicePixels)
{
    graph->colour = juce::Colours::black;
    effect->x().setValueInternal (0.25f, false);
    effect->y().setValueInternal (0.25f, false);

    // Filled in by the first pass, so scale 1 has to stay at the head of the list.
    int litUnscaled = 0;

    for (const auto scale : { 1.0f, 2.0f, 2.5f })
    {
        SCOPED_TRACE (scale);
        // The target covers exactly the scaled graph, for example 500 x 250 at 2.5x.
        const auto w = juce::roundToInt (200.0f * scale), h = juce::roundToInt (100.0f * scale);
        juce::Image target (juce::Image::ARGB, w, h, true);
        {
            juce::Graphics g (target);
            g.addTransform (juce::AffineTransform::scale (scale));
            graph->getCanvas().paint (g);
        }

        // The marker's middle at (50, 75) of the graph, nothing at the mirrored place.
        EXPECT_GT (target.getPixelAt (juce::roundToInt (50.0f * scale), juce::roundToInt (75.0f * scale)).getBrightness(), 0.2f);
        // (150, 25) is (50, 75) mirrored in both axes. Brightness there would mean that an axis
        // was flipped.
        EXPECT_LT (target.getPixelAt (juce::roundToInt (150.0f * scale), juce::roundToInt (25.0f * scale)).getBrightness(), 0.1f);
        // It is as wide, in the graph's own pixels, at every scale.
        int lit = 0;

        // Counts the bright pixels along the marker's row; divided by the scale, that gives its
        // width in graph pixels, comparable between passes.
        for (int x = 0; x < w; ++x)
            lit += target.getPixelAt (x, juce::roundToInt (75.0f * scale)).getBrightness() > 0.2f ? 1 : 0;

        if (scale == 1.0f)
            litUnscaled = lit;

        EXPECT_GT (lit, 0);
        EXPECT_NEAR ((float) lit / scale, (float) litUnscaled, 2.0f);
    }
}

TEST_F (XYGraph, PressesMapToTheParametersWithOneGesturePerPressAndClamp)
{
    testing_support::HostRecorder host;
    effect->addListener (&host);
    MidiParam press ("Engage", juce::NormalisableRange<float> (0.0f, 1.0f));
    graph->setPressParameter (&press);

    struct Case
    {
        juce::Point<float> down, drag;
        float x, y;
    };

    // x is the distance from the left over 200 and y the distance from the bottom over 100: a drag
    // to (150, 75) gives 0.75 and 0.25. Positions outside clamp, so (-40, 500) gives 0 and 0.
    const Case cases[] = {
        { { 0, 0 }, { 0, 0 }, 0.0f, 1.0f },
        { { 50, 25 }, { 150, 75 }, 0.75f, 0.25f },
        { { 10, 10 }, { -40, 500 }, 0.0f, 0.0f },
        { { 10, 10 }, { 900, -30 }, 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.drag.toString());
        // Both the recorded gestures and the press value are reset, so the counts and the press
        // check belong to this case alone.
        host.gestures.clear();
        press.setValueInternal (0.0f, false);

        graph->mouseDown (mouseAt (*graph, c.down));
        EXPECT_FLOAT_EQ (press.getValue(), 1.0f);
        graph->mouseDrag (mouseAt (*graph, c.drag));
        // A repeated drag to the same place must not open a second gesture; the counts below
        // expect one begin and one end per parameter.
        graph->mouseDrag (mouseAt (*graph, c.drag));
        graph->mouseUp (mouseAt (*graph, c.drag));

        EXPECT_FLOAT_EQ (effect->x().getValue(), c.x);
        EXPECT_FLOAT_EQ (effect->y().getValue(), c.y);
        // Releasing the mouse ends the press parameter's change but leaves its value at 1. It is
        // not set back to 0.
        EXPECT_FLOAT_EQ (press.getValue(), 1.0f);
        EXPECT_FALSE (press.isChanging());

        // The recorder's entries end in the parameter's index, so the strings to look for are
        // built from the parameters themselves.
        const auto xIndex = juce::String (effect->x().getParameterIndex());
        const auto yIndex = juce::String (effect->y().getParameterIndex());
        EXPECT_EQ (std::count (host.gestures.begin(), host.gestures.end(), "begin " + xIndex), 1);
        EXPECT_EQ (std::count (host.gestures.begin(), host.gestures.end(), "end " + xIndex), 1);
        EXPECT_EQ (std::count (host.gestures.begin(), host.gestures.end(), "begin " + yIndex), 1);
        EXPECT_EQ (std::count (host.gestures.begin(), host.gestures.end(), "end " + yIndex), 1);
    }

    // The recorder is local to this test while the effect lives until TearDown, so it must be
    // taken off the listener list here.
    effect->removeListener (&host);
}

TEST_F (XYGraph, ResizingRescalesTheBackImagesUpToTheCapAndKeepsTheirContent)
{
    paintFrame (*graph);
    graph->setSize (600, 400);
    EXPECT_EQ (graph->getBackImage (0).getBounds(), juce::Rectangle<int> (0, 0, 600, 400));
    EXPECT_EQ (graph->getBackImage (1).getBounds(), juce::Rectangle<int> (0, 0, 600, 400));
    // The centre still has the graph's colour although no frame was painted after the resize, so
    // the old picture was stretched and not dropped.
    EXPECT_EQ (graph->getBackImage (0).getPixelAt (300, 200), graph->colour);
    EXPECT_EQ (graph->getCanvas().getBounds(), graph->getLocalBounds());
    EXPECT_EQ (graph->getInfoButton().getBounds(), juce::Rectangle<int> (0, 0, 20, 20));

    struct Case
    {
        int w, h, expectedW, expectedH;
    };

    // Width and height are capped separately, so 1000 x 900 becomes 1000 x 720. A graph 40 wide or
    // 10 high gets the full 1280 x 720 whatever its other side is, while 41 x 11 is already taken
    // as it stands.
    const Case cases[] = { { 3000, 2000, 1280, 720 }, { 40, 300, 1280, 720 }, { 300, 10, 1280, 720 }, { 41, 11, 41, 11 }, { 1000, 900, 1000, 720 } };

    for (const auto& c : cases)
    {
        graph->setSize (c.w, c.h);
        EXPECT_EQ (graph->getBackImage (0).getWidth(), c.expectedW) << c.w << " x " << c.h;
        EXPECT_EQ (graph->getBackImage (0).getHeight(), c.expectedH) << c.w << " x " << c.h;
    }
}

TEST_F (XYGraph, MarkerPointsAreJoinedOnlyWhenMoreThan14PixelsApart)
{
    // At 400 pixels wide, a modulation offset translates directly: 0.25 is 100 pixels and 0.035 is
    // 14.
    graph->setSize (400, 400);
    graph->colour = juce::Colours::black;
    effect->x().modulationColour = juce::Colours::white;
    effect->y().modulationColour = juce::Colours::white;
    effect->x().setValueInternal (0.25f, false);
    effect->y().setValueInternal (0.5f, false);

    // Between two points the line's middle is the only thing drawn there.
    auto midBrightness = [&] (float offset)
    {
        effect->x().setModulationOffset (offset);
        effect->x().getValueObject()->publishModulation();
        juce::Image image (juce::Image::ARGB, 400, 400, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        graph->drawValueMarker (g);
        // Halfway between the value and its modulated point, in the row of y = 0.5. For the offset
        // 0.25 that is 400 * 0.375 = 150.
        return image.getPixelAt ((int) (400.0f * (0.25f + offset * 0.5f)), 200).getBrightness();
    };

    EXPECT_GT (midBrightness (0.25f), 0.05f); // 100 px apart
    // Exactly 14 pixels must not draw the line, so the limit itself belongs to the case without
    // one.
    EXPECT_EQ (midBrightness (0.035f), 0.0f); // 14 px apart: the points nearly touch, no line
}

TEST_F (XYGraph, ValuePointsNeedTenPixels)
{
    // One side is 9 and the other 100, so each dimension is tried as the one that falls short.
    for (auto size : { juce::Point<int> (9, 100), juce::Point<int> (100, 9) })
    {
        graph->setSize (size.x, size.y);
        juce::Image image (juce::Image::ARGB, 100, 100, true);
        juce::Graphics g (image);
        graph->drawValuePoint (g, 0.5f, 0.5f, juce::Colours::white);
        EXPECT_EQ (image.getPixelAt (4, 4).getAlpha(), 0) << size.toString();
        EXPECT_EQ (image.getPixelAt (50, 50).getAlpha(), 0) << size.toString();
    }
}

TEST_F (XYGraph, AValuePointLiesWhollyInsideTheGraphAtEveryValueAndSitsOnItsValueAwayFromTheEdges)
{
    // Drawn with a margin round the graph: nothing of the point, ring included, may land in it.
    constexpr int margin = 12;

    // Returns the rectangle around everything painted, in the graph's own coordinates: paint that
    // spills out to the left or top yields negative positions.
    auto paintedBounds = [&] (float x, float y)
    {
        const auto w = graph->getWidth(), h = graph->getHeight();
        juce::Image image (juce::Image::ARGB, w + 2 * margin, h + 2 * margin, true);
        {
            juce::Graphics g (image);
            // Shifts the graph's origin inwards, so paint that falls outside its bounds lands in
            // the margin and is not lost at the image border.
            g.setOrigin ({ margin, margin });
            graph->drawValuePoint (g, x, y, juce::Colours::white);
        }

        juce::Rectangle<int> painted;

        for (int py = 0; py < image.getHeight(); ++py)
            for (int px = 0; px < image.getWidth(); ++px)
                if (image.getPixelAt (px, py).getAlpha() > 0)
                    painted = painted.isEmpty() ? juce::Rectangle<int> (px, py, 1, 1) : painted.getUnion ({ px, py, 1, 1 });

        // Takes the margin off again so that the result can be compared with getLocalBounds().
        return painted.translated (-margin, -margin);
    };

    struct Case
    {
        juce::Point<int> size;
        float x, y;
    };

    // Corners, middles of edges, values a hair from the edge, and a graph just 12 pixels wide,
    // where the point has hardly any room to move.
    const Case cases[] = {
        { { 200, 100 }, 0.0f, 0.0f }, { { 200, 100 }, 1.0f, 1.0f }, { { 200, 100 }, 0.0f, 1.0f }, { { 200, 100 }, 1.0f, 0.0f },
        { { 200, 100 }, 0.5f, 0.0f }, { { 200, 100 }, 0.0f, 0.5f }, { { 400, 60 }, 0.999f, 0.002f }, { { 12, 40 }, 1.0f, 0.5f },
    };

    for (const auto& c : cases)
    {
        graph->setSize (c.size.x, c.size.y);
        const auto painted = paintedBounds (c.x, c.y);
        EXPECT_FALSE (painted.isEmpty());
        EXPECT_TRUE (graph->getLocalBounds().contains (painted))
            << c.size.toString() << " at " << c.x << ", " << c.y << ": painted " << painted.toString();
    }

    // Away from the edges the point's middle is where the value puts it.
    graph->setSize (200, 100);
    // 0.25 * 200 = 50 across and (1 - 0.75) * 100 = 25 down.
    EXPECT_EQ (paintedBounds (0.25f, 0.75f).getCentre(), juce::Point<int> (50, 25));
    EXPECT_EQ (paintedBounds (0.5f, 0.5f).getCentre(), juce::Point<int> (100, 50));
}

TEST_F (XYGraph, TheInfoButtonIsHiddenUntilShownAndSwitchesTheOverlay)
{
    auto& button = graph->getInfoButton();
    EXPECT_FALSE (button.isVisible());
    EXPECT_EQ (button.getButtonText(), "i");
    // The toggle starts on because the overlay is shown from the start, even though the button
    // itself is hidden.
    EXPECT_TRUE (button.getToggleState());

    paintFrame (*graph);
    EXPECT_EQ (graph->overlays, 1);

    button.setVisible (true);
    button.triggerClick();
    // triggerClick() posts its click as a message, so the queue has to run before the toggle can
    // have any effect.
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    EXPECT_FALSE (graph->isOverlayShown());
    paintFrame (*graph);
    // Still 1 after a second frame: the frame was painted without the overlay.
    EXPECT_EQ (graph->overlays, 1);
}

TEST_F (XYGraph, TheFpsReadoutNeedsTheDebugFlagAndMoreThanOneFramePerSecond)
{
    auto shared = getSharedData();
    juce::Image image (juce::Image::ARGB, 200, 100, true);
    juce::Graphics g (image);
    // A fixed time passed in by hand keeps the frame rate independent of the real clock.
    const auto t0 = juce::Time (1000000);

    struct Case
    {
        bool debug;
        int intervalMs;
        bool drawn;
    };

    // The rate is 1000 over the interval: 25 ms gives 40 and 900 ms about 1.1, both drawn, while
    // 1000 ms gives exactly 1, which is not more than one.
    const Case cases[] = { { false, 25, false }, { true, 25, true }, { true, 1000, false }, { true, 1500, false }, { true, 900, true } };

    for (const auto& c : cases)
    {
        shared->showDebug = c.debug;
        // Puts the previous frame's time at t0, so the next call measures exactly this row's
        // interval and nothing from the row before.
        graph->drawFpsReadout (g, t0);
        EXPECT_EQ (graph->drawFpsReadout (g, t0 + juce::RelativeTime::milliseconds (c.intervalMs)), c.drawn)
            << c.debug << " " << c.intervalMs;
    }

    shared->showDebug = true;
    graph->drawFpsReadout (g, t0);
    graph->drawFpsReadout (g, t0 + juce::RelativeTime::milliseconds (25));
    EXPECT_NEAR (graph->getFps(), 40.0f, 0.5f);

    graph->setSize (49, 100);
    // Again 25 ms after the previous call and with the flag on, so the width of 49 is what
    // suppresses the readout.
    EXPECT_FALSE (graph->drawFpsReadout (g, t0 + juce::RelativeTime::milliseconds (50)));
    // The flag lives in the shared data and not in the graph, so it is switched off again by hand.
    shared->showDebug = false;
}

TEST_F (XYGraph, ResizingStretchesWhatTheBackImagesHoldAsTheFrameworkWould)
{
    // A picture never drawn on is replaced by a blank one without resampling; any
    // drawing, by any means, or a picture the subclass put in place, is stretched. Each
    // case against the framework's own rescale of the same picture.
    struct Marked : FlatGraph
    {
        using FlatGraph::FlatGraph;
        // Gives the test write access to one back image, which stands for what a subclass could do
        // to it.
        juce::Image& image() { return backImages[1]; }
    };

    // A juce::Image is a counted handle to its pixels. Held here, the blank picture's pixels stay
    // alive after the last case puts another picture in its slot.
    juce::Image kept;
    auto mark = [] (juce::Image& image, int x, int y, juce::uint8 a, juce::uint8 r)
    { image.setPixelAt (x, y, juce::Colour (juce::PixelARGB (a, r, 0, 0))); };

    struct Case
    {
        const char* name;
        bool laidOutFirst;
        std::function<void (juce::Image&)> draw;
    };

    // The drawings differ in how they reach the pixels: single pixels, clear, a graphics context,
    // raw bytes. The black pixel raises alpha alone, and the raw write changes one byte, so checks
    // on colour or on graphics contexts would miss them.
    const Case cases[] = {
        { "untouched", false, [] (juce::Image&) {} },
        { "untouched, laid out twice", true, [] (juce::Image&) {} },
        { "one pixel", false, [&] (juce::Image& i) { mark (i, 499, 499, 255, 255); } },
        { "one pixel after a first layout", true, [&] (juce::Image& i) { mark (i, 3, 5, 255, 0); } },
        { "cleared to a colour", false, [] (juce::Image& i) { i.clear (i.getBounds(), juce::Colour (0x80336699)); } },
        { "through a graphics context", false, [] (juce::Image& i) { juce::Graphics g (i); g.setColour (juce::Colours::red); g.fillEllipse (100.0f, 100.0f, 50.0f, 30.0f); } },
        { "through writable pixel data", false, [] (juce::Image& i) { juce::Image::BitmapData d (i, juce::Image::BitmapData::readWrite); d.getLinePointer (7)[40] = 99; } },
        { "another picture put in place, the blank one kept elsewhere", false, [&] (juce::Image& i)
          {
              kept = i;
              i = juce::Image (juce::Image::ARGB, 400, 300, false);
              i.clear (i.getBounds(), juce::Colours::green);
          } },
    };

    for (const auto& c : cases)
    {
        Marked marked (effect.get(), 0, 1);

        // Resizes the untouched picture once beforehand, so the drawing lands on a picture made by
        // a layout and not on the one from construction.
        if (c.laidOutFirst)
            marked.setSize (320, 300);

        c.draw (marked.image());
        // Worked out before the resize, since that replaces the picture. 640 x 600 stays below the
        // size cap, so the back image must take exactly these dimensions.
        const auto expected = marked.image().createCopy().rescaled (640, 600, juce::Graphics::mediumResamplingQuality);

        marked.setSize (640, 600);
        const auto& actual = marked.getBackImage (1);
        ASSERT_EQ (actual.getBounds(), expected.getBounds()) << c.name;
        EXPECT_EQ (actual.getFormat(), juce::Image::ARGB) << c.name;
        EXPECT_EQ (testing_support::largestByteDifference (actual, expected), 0) << c.name;

        // A second layout at the same size keeps the picture as it stands.
        marked.setSize (640, 600);
        EXPECT_EQ (testing_support::largestByteDifference (marked.getBackImage (1), expected), 0) << c.name;
    }
}

} // namespace xy_graph_tests
