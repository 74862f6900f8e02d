/*
 * Renders knob sliders off screen and checks the pixels together with what the slider noted about
 * its last paint: the body frame, whether it was copied, whether a knob was drawn and how far its
 * highlight was turned. Those notes describe the latest paint only, so each check has to come
 * before the next render. The fixture sets a value and a size, paints and hands back the image,
 * and the tests compare images at fixed points on the ring. The highlight is tested first as plain
 * geometry and then with a knob in a desktop window.
 */
#include "ui/controls/QM_Slider.h"

#include "ControlTestSupport.h"
#include "core/ParamTestProcessor.h"
#include "support/MessageLoop.h"
#include "support/Snapshots.h"

#include <gtest/gtest.h>
#include <limits>

namespace knob_tests
{
namespace
{
class KnobTest : public ::testing::Test
{
protected:
    // The value is normalised: 0 to 1 covers the whole parameter range, here 0 to 100. The default
    // size is the one the ring points below are worked out for; another size moves the ring away
    // from them.
    juce::Image paintKnob (float value, int w = 60, int h = 72)
    {
        param->setValueInternal (value);
        slider.setSize (w, h);
        return snapshots::render (slider);
    }

    // Mean of red and green less blue: pure yellow gives 255, a grey 0 and pure blue -255, so
    // brightness alone does not count as yellow.
    static int yellowness (juce::Colour c) { return (c.getRed() + c.getGreen()) / 2 - c.getBlue(); }

    // The order of these members matters: the style sheet is the default before the slider is
    // built, and the slider, which is given a bare pointer to the parameter, is destroyed before
    // both.
    testing_support::ScopedDefaultStyleSheet styleSheet;
    std::unique_ptr<MidiParam> param = testing_support::makeParam ("Drive", 0.0f, 100.0f, "%");
    QM_Slider slider { param.get() };
};

// A 60 x 72 knob: square (4, 4, 52, 52), ring band between radius 20.8 and 26 around (30, 30).
const juce::Point<int> ringLeft { 6, 30 }, ringTop { 30, 6 }, ringRight { 54, 30 };
} // namespace

TEST_F (KnobTest, FramesAndValueRingFollowTheValue)
{
    const auto atMinimum = paintKnob (0.0f);
    EXPECT_TRUE (slider.didDrawKnobLastPaint());
    EXPECT_EQ (slider.getLastBodyFrame(), 0);

    const auto atMiddle = paintKnob (0.5f);
    // Frames run from 0 to 127, so half-way falls at 63.5 and the upper neighbour is expected.
    EXPECT_EQ (slider.getLastBodyFrame(), 64);
    const auto atMaximum = paintKnob (1.0f);
    EXPECT_EQ (slider.getLastBodyFrame(), 127);

    // No ring at the minimum; half-way it covers the left side only; at the maximum all 270 degrees.
    EXPECT_NE (atMinimum.getPixelAt (ringLeft.x, ringLeft.y), atMiddle.getPixelAt (ringLeft.x, ringLeft.y));
    EXPECT_EQ (atMinimum.getPixelAt (ringRight.x, ringRight.y), atMiddle.getPixelAt (ringRight.x, ringRight.y));
    EXPECT_NE (atMiddle.getPixelAt (ringRight.x, ringRight.y), atMaximum.getPixelAt (ringRight.x, ringRight.y));

    // The point lies about 24 px from the centre, well inside the band from 20.8 to 26, so no
    // blended edge pixel upsets the exact comparison.
    const auto fullArc = slider.getValueColour().withBrightness (1.0f);
    EXPECT_EQ (atMaximum.getPixelAt (ringRight.x, ringRight.y).getARGB(), fullArc.getARGB());
}

TEST_F (KnobTest, NarrowedCurrentRangeShowsAYellowSegment)
{
    const auto plain = paintKnob (0.0f);
    // 25 to 75 of 0 to 100 is the middle half of the 270 degree arc, from 67.5 degrees left of the
    // top to 67.5 right of it. The top point is inside; the left point, at 90 degrees, is outside.
    param->setCurrentRange (25.0f, 75.0f);
    param->setValueInternal (0.5f);
    const auto ranged = paintKnob (0.0f);

    EXPECT_GT (yellowness (ranged.getPixelAt (ringTop.x, ringTop.y)), yellowness (plain.getPixelAt (ringTop.x, ringTop.y)) + 20);
    EXPECT_EQ (ranged.getPixelAt (ringLeft.x, ringLeft.y), plain.getPixelAt (ringLeft.x, ringLeft.y)) << "outside the range";
}

TEST_F (KnobTest, BodyFramesAreRenderedOncePerProcessAndCopiedAtTheirOwnSize)
{
    paintKnob (0.3f);
    const auto cache = getSharedKnobCache();
    ASSERT_TRUE (cache->filled);
    // The cache is shared by the process and an earlier test may have filled it, so the count is
    // compared with this starting value and not with 1.
    const auto fills = cache->timesFilled;
    EXPECT_FALSE (slider.lastBodyFrameWasCopied()) << "60 x 72 rescales the frame";

    auto other = testing_support::makeParam ("Other", 0.0f, 1.0f);
    other->getValueObject()->setColour (juce::Colours::red, true);
    QM_Slider big (other.get());
    big.setSize (115, 125);
    other->setValueInternal (1.0f);
    snapshots::render (big);

    EXPECT_TRUE (big.didDrawKnobLastPaint());
    EXPECT_TRUE (big.lastBodyFrameWasCopied()) << "115 x 125 shows the 80 x 80 frame itself";
    EXPECT_EQ (big.getLastBodyFrame(), 127);
    EXPECT_EQ (cache->timesFilled, fills) << "another colour and size reuse the frames";
    EXPECT_EQ (getSharedKnobCache(), cache);
}

TEST_F (KnobTest, SmallOrNotANumberDrawsNoKnob)
{
    // With the shape forced, the size limit alone can be what stops the drawing.
    slider.forceKnobShape = true;
    paintKnob (0.5f, 60, 25);
    EXPECT_FALSE (slider.didDrawKnobLastPaint()) << "25 px high";
    paintKnob (0.5f, 25, 60);
    EXPECT_FALSE (slider.didDrawKnobLastPaint()) << "25 px wide";
    paintKnob (0.5f, 40, 40);
    EXPECT_TRUE (slider.didDrawKnobLastPaint());

    // Written straight into the value object, past setValueInternal, so that the paint itself has
    // to cope with it.
    param->getValueObject()->value = std::numeric_limits<float>::quiet_NaN();
    snapshots::render (slider);
    EXPECT_FALSE (slider.didDrawKnobLastPaint());
    // The look is still the knob: choosing a look and drawing its body are separate results.
    EXPECT_EQ (slider.getLastLook(), QM_Slider::Look::knob);
}

TEST_F (KnobTest, StandsOnThePanelsOwnColourAroundItsRing)
{
    // Where the knob's square holds no ring (its corners and the gap at the bottom of the
    // horseshoe), the panel behind shows unchanged, on any panel and at any scale.
    struct Panel : juce::Component
    {
        juce::Colour colour;
        void paint (juce::Graphics& g) override { g.fillAll (colour); }
    } panel;

    panel.setSize (60, 72);
    param->setValueInternal (0.7f);
    slider.setBounds (panel.getLocalBounds());
    panel.addAndMakeVisible (slider);

    // The corners lie about 35 px from the centre, beyond the outer radius of 26. The last point
    // is 25 px below the centre, at the radius of the band but in its open quarter.
    const juce::Point<int> clearOfTheRing[] { { 5, 5 }, { 54, 5 }, { 5, 54 }, { 54, 54 }, { 30, 55 } };

    for (const auto colour : { juce::Colour (0xff202020), juce::Colour (0xff2a3a8c), juce::Colour (0xff7a2f86), juce::Colour (0xffd8d8d0) })
    {
        panel.colour = colour;

        for (const auto scale : { 1.0f, 2.0f, 2.5f })
        {
            const auto image = snapshots::render (panel, scale);
            ASSERT_TRUE (slider.didDrawKnobLastPaint());
            // Turns a point of the panel into a pixel of the scaled image: at 2.5, the left ring
            // point (6, 30) is read at (15, 75).
            const auto at = [&] (juce::Point<int> p) { return image.getPixelAt (juce::roundToInt ((float) p.x * scale), juce::roundToInt ((float) p.y * scale)); };

            for (const auto p : clearOfTheRing)
                EXPECT_EQ (at (p).toString(), colour.toString()) << "panel " << colour.toString() << " at " << scale << "x, " << p.toString();

            // The ring itself is drawn.
            EXPECT_NE (at (ringLeft), colour) << colour.toString() << " at " << scale << "x";
        }
    }

    // The panel only borrows the slider, which belongs to the fixture and outlives it.
    panel.removeChildComponent (&slider);
}

TEST (KnobLight, ComesFromTheTopCentreOfTheDisplay)
{
    // The light sits at (500, 0). The second knob has its centre at (200, 300), 300 px left of the
    // light and 300 below it, which makes 45 degrees; the last one is centred on the top edge
    // itself, which makes 90.
    const juce::Rectangle<int> display (0, 0, 1000, 800);

    struct Row
    {
        juce::Rectangle<int> knob;
        float expected;
    };

    const Row rows[] = {
        { { 470, 300, 60, 60 }, 0.0f },
        { { 170, 270, 60, 60 }, juce::MathConstants<float>::pi / 4.0f },   // left of centre: turned clockwise
        { { 770, 270, 60, 60 }, -juce::MathConstants<float>::pi / 4.0f },  // right of centre
        { { 770, -30, 60, 60 }, -juce::MathConstants<float>::halfPi },     // level with the top edge
    };

    for (const auto& r : rows)
        EXPECT_NEAR (KnobArtwork::highlightRotation (display, r.knob), r.expected, 1.0e-5f) << r.knob.toString();
}

TEST (KnobLight, FollowsTheKnobAcrossTheScreen)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    auto param = testing_support::makeParam ("Drive", 0.0f, 1.0f);
    QM_Slider s (param.get());
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    const auto area = display->userArea;

    s.setBounds (area.getX() + 10, area.getY() + 10, 60, 72);
    s.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    snapshots::render (s);
    const auto atLeft = s.getLastHighlightRotation();

    s.setTopLeftPosition (area.getRight() - 80, area.getY() + 10);
    // Called by hand after the move, as no message loop runs in this test.
    s.followScreenAndModulation();
    snapshots::render (s);
    const auto atRight = s.getLastHighlightRotation();
    s.removeFromDesktop();

    // The display's size is not known here, so only the sign and a small minimum turn are checked.
    EXPECT_GT (atLeft, 0.1f);
    EXPECT_LT (atRight, -0.1f);
}

} // namespace knob_tests
