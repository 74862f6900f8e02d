/*
 * Tests drawing helpers for panel backgrounds, labels and frames by calling them on blank images
 * and reading pixels back. The glow is covered in steps: glowAngle is checked against hand-worked
 * angles, drawGlowBackground is checked to put its bright side where a given angle points, and a
 * panel in a real window must then get the same picture with no angle passed as with the one
 * glowAngle yields. The last test needs a primary display.
 */
#include "PanelTestSupport.h"

#include "ui/graphs/PanelPainting.h"
#include "ui/foundation/StyleSheet.h"

#include <gtest/gtest.h>

namespace panel_painting_tests
{
namespace
{
using namespace panel_testing;
constexpr float pi = juce::MathConstants<float>::pi;
} // namespace

TEST (PanelPainting, TheGlowLeansTowardsTheTopCentreOfTheScreen)
{
    struct Case
    {
        const char* where;
        juce::Point<float> centre;
        // An empty value stands for no display; like a centre that is not finite, it must give the
        // neutral angle 0.
        std::optional<float> workAreaCentre;
        // Radians from 0 up to 2 pi. The target is the point (workAreaCentre, 0): from (1460, 500)
        // it lies 500 left and 500 up, hence 2 pi - pi / 4, and from (0, 0) it lies level to the
        // right, hence pi / 2.
        float angle;
    };

    // Angles from straight up, clockwise: a panel right of the middle leans left (towards 2 pi).
    for (const auto& c : { Case { "below the middle", { 960.0f, 500.0f }, 960.0f, 0.0f },
                           Case { "right of the middle, level with it", { 1460.0f, 500.0f }, 960.0f, 2.0f * pi - pi / 4.0f },
                           Case { "left of the middle, level with it", { 460.0f, 500.0f }, 960.0f, pi / 4.0f },
                           Case { "far left at the top edge", { 0.0f, 0.0f }, 960.0f, pi / 2.0f },
                           Case { "no display", { 1460.0f, 500.0f }, std::nullopt, 0.0f },
                           Case { "centre not finite", { std::numeric_limits<float>::quiet_NaN(), 0.0f }, 960.0f, 0.0f } })
    {
        const auto a = glowAngle (c.centre, c.workAreaCentre);
        // Wraps the result into one turn first, so -pi / 4 and 2 pi - pi / 4 count as the same
        // direction.
        EXPECT_NEAR (std::fmod (a + 2.0f * pi, 2.0f * pi), c.angle, 1.0e-4f) << c.where;
    }
}

TEST (PanelPainting, TheGlowCentreSitsOnTheSideItLeansTo)
{
    ScopedDefaultStyleSheet sheet;
    juce::Component panel;
    panel.setSize (200, 200);

    // Straight up: brighter at the top than at the bottom; leaning left: brighter left than right.
    auto glow = [&] (float angle)
    {
        juce::Image image (juce::Image::ARGB, 200, 200, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        drawGlowBackground (g, panel, angle);
        return image;
    };

    auto brightness = [] (const juce::Image& image, int x, int y)
    { return image.getPixelAt (x, y).getPerceivedBrightness(); };
    const auto up = glow (0.0f);
    EXPECT_GT (brightness (up, 100, 0), brightness (up, 100, 199));
    // 1.5 pi clockwise from straight up points left.
    const auto left = glow (1.5f * pi);
    EXPECT_GT (brightness (left, 0, 100), brightness (left, 199, 100));
}

TEST (PanelPainting, LabelsAndHeadersDrawInTheirAreaAtAnySize)
{
    ScopedDefaultStyleSheet sheet;
    juce::Component panel;
    panel.setSize (200, 60);

    // The last area lies wholly off the image: even grown by 2 it ends at x = 0, y = -1, so every
    // sampled pixel must stay transparent. The empty one grows to -2 .. 2, which leaves only the
    // corner pixels free to change.
    for (const auto& area : { juce::Rectangle<float> (10, 10, 120, 14), juce::Rectangle<float> (10, 10, 15, 14), juce::Rectangle<float> (0, 0, 0, 0), juce::Rectangle<float> (-5, -5, 3, 2) })
    {
        juce::Image image (juce::Image::ARGB, 200, 60, true);
        juce::Graphics g (image);
        drawSectionLabel (g, panel, area, "Compressor", true);
        drawSectionHeader (g, panel, area, "Detector");
        drawFramedPanel (g, area, juce::Colours::darkslategrey);

        // Nothing lands outside the area (the header's bottom rule may touch its lower edge).
        const auto outside = area.expanded (2.0f).getSmallestIntegerContainer();

        for (int y = 0; y < 60; y += 2)
            for (int x = 0; x < 200; x += 2)
            {
                if (! outside.contains (x, y))
                {
                    ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << area.toString() << " at " << x << "," << y;
                }
            }
    }
}

TEST (PanelPainting, APanelOnScreenLeansItsGlowTowardsItsDisplaysTopCentre)
{
    ScopedDefaultStyleSheet sheet;
    juce::Component panel;
    panel.setSize (200, 120);
    ScopedWindow window (panel);
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    const auto work = display->userArea;

    // Left of the middle and right of it: the glow follows the angle towards the top centre.
    for (const auto x : { work.getX() + 10, work.getRight() - window.get().getWidth() - 10 })
    {
        // The move comes before the centre is read, since both the expected angle and the overload
        // without an angle depend on where the panel now is.
        window.get().setTopLeftPosition (x, work.getY() + work.getHeight() / 2);
        const auto centre = panel.localPointToGlobal (panel.getLocalBounds().getCentre()).toFloat();
        const auto expected = glowAngle (centre, (float) work.getCentreX());

        auto glow = [&] (std::optional<float> angle)
        {
            juce::Image image (juce::Image::ARGB, 200, 120, true);
            juce::Graphics g (image);
            angle.has_value() ? drawGlowBackground (g, panel, *angle) : drawGlowBackground (g, panel);
            return image;
        };

        const auto onScreen = glow (std::nullopt), reference = glow (expected);
        // Makes sure the two positions really lean opposite ways. The angle is not wrapped here,
        // so a lean to the left has to come back above pi, not as a negative value.
        ASSERT_TRUE (x < work.getCentreX() ? expected < pi : expected > pi) << x;

        for (int y = 0; y < 120; y += 7)
            for (int px = 0; px < 200; px += 7)
                ASSERT_EQ (onScreen.getPixelAt (px, y).getARGB(), reference.getPixelAt (px, y).getARGB()) << x;
    }
}

} // namespace panel_painting_tests
