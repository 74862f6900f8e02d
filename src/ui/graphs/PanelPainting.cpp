/*
 * Paints the backdrops, headers, labels and frames of panels straight into the caller's Graphics,
 * keeping no state between calls. The glow runs in stages: the component's centre in screen
 * coordinates and the centre of its display's work area give a lean angle, and that angle places
 * the middle of a radial gradient. The other helpers work from the rectangle they are given and
 * take their colours from the component's style ids, or from the colour passed in for the framed
 * panel. Each one changes the fill or font of the Graphics and leaves it changed.
 */
#include "PanelPainting.h"

#include "ui/foundation/ColourChanges.h"
#include "ui/foundation/LegibleText.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
constexpr float labelFontHeight = 10.0f;

juce::Colour brightnessTimes (juce::Colour c, float factor)
{
    // The cap matters for factors above 1: a brightness of 0.8 times 1.35 would be 1.08 and
    // becomes 1.
    return c.withBrightness (juce::jmin (1.0f, c.getBrightness() * factor));
}
} // namespace

float glowAngle (juce::Point<float> centreOnScreen, std::optional<float> workAreaCentreX) noexcept
{
    if (! workAreaCentreX.has_value() || ! std::isfinite (*workAreaCentreX) || ! centreOnScreen.isFinite())
        return 0.0f;

    // atan2 (0, 0) would point the glow down for a panel at the very top; keep it up.
    if (centreOnScreen.y == 0.0f && centreOnScreen.x == *workAreaCentreX)
        return 0.0f;

    // atan2 gives the direction from the top centre to the panel, and adding pi turns it round to
    // point back. A panel 100 px right of the centre and 100 px down gives 135 + 180 = 315
    // degrees, so up and to the left. Straight below gives 360 degrees, which fmod brings back to
    // 0.
    const auto a = std::atan2 (centreOnScreen.x - *workAreaCentreX, -centreOnScreen.y) + juce::MathConstants<float>::pi;
    return std::fmod (a, juce::MathConstants<float>::twoPi);
}

void drawGlowBackground (juce::Graphics& g, const juce::Component& c)
{
    const auto centre = c.localPointToGlobal (c.getLocalBounds().getCentre()).toFloat();
    std::optional<float> workAreaCentre;

    // With no display found the optional stays empty, and glowAngle answers 0.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (centre.roundToInt()))
        workAreaCentre = (float) display->userArea.getCentreX();

    drawGlowBackground (g, c, glowAngle (centre, workAreaCentre));
}

void drawGlowBackground (juce::Graphics& g, const juce::Component& c, float angle)
{
    const int w = c.getWidth(), h = c.getHeight();

    if (w <= 0 || h <= 0)
        return;

    const auto base = colourForPainting (c, StyleSheet::controlColourId).interpolatedWith (juce::Colours::white, 0.33f);
    // The gradient's middle lies 1.25 times the shorter half side away from the panel's centre.
    // For 200 x 100 px and angle 0, r is 62.5 and the middle lands at (100, -12.5), just above the
    // top edge.
    const auto r = 1.25f * (float) juce::jmin (w / 2, h / 2);
    const juce::Point<float> centre ((float) (w / 2) + std::sin (angle) * r, (float) (h / 2) - std::cos (angle) * r);
    const auto reach = 0.9f * (float) juce::jmax (w / 2, h / 2);

    // The second point only sets the radius, which is reach times the square root of 2. The two
    // inner stops have alpha 0, so the tint fades out by 40 percent of the radius and the black
    // rim fades in from 60 percent.
    juce::ColourGradient glow (base.withAlpha (0.05f), centre, juce::Colours::black.withAlpha (0.05f), centre + juce::Point<float> (reach, reach), true);
    glow.addColour (0.4, base.withAlpha (0.0f).withRotatedHue (0.1f));
    glow.addColour (0.6, base.withAlpha (0.0f).withRotatedHue (0.15f));
    g.setGradientFill (glow);
    g.fillRect (c.getLocalBounds());
}

void drawSectionHeader (juce::Graphics& g, const juce::Component& c, juce::Rectangle<float> area, const juce::String& title)
{
    const auto control = colourForPainting (c, StyleSheet::controlColourId);
    const auto panel = colourForPainting (c, StyleSheet::panelColourId);
    // The radius is half the width: on a strip 200 px wide the control colour sits at the top
    // middle and the panel colour is reached 100 px away, at both top corners.
    juce::ColourGradient wash (control, area.getX() + 0.5f * area.getWidth(), area.getY(), panel, area.getX(), area.getY(), true);
    g.setGradientFill (wash);
    g.fillRect (area);

    // Readable across the whole wash, from its light middle to its panel-coloured ends.
    g.setColour (legibleText (colourForPainting (c, StyleSheet::accentMix25ColourId), { control, panel }, smallTextContrast));
    g.setFont (juce::Font (labelFontHeight, juce::Font::italic));
    g.drawText (title.toUpperCase(), area.toNearestIntEdges(), juce::Justification::centred, true);

    g.setColour (colourForPainting (c, StyleSheet::textColourId).withAlpha (0.5f));
    g.drawLine (area.getX(), area.getBottom(), area.getRight(), area.getBottom());
}

void drawSectionLabel (juce::Graphics& g, const juce::Component& c, juce::Rectangle<float> area, const juce::String& title, bool highlighted)
{
    auto fill = colourForPainting (c, StyleSheet::accentTintColourId);
    auto text = colourForPainting (c, StyleSheet::accentLightColourId);

    if (highlighted)
    {
        fill = fill.brighter (0.15f);
        text = text.brighter (0.15f);
    }

    g.setColour (fill);
    g.fillRoundedRectangle (area, 4.0f);

    g.setColour (text);
    g.setFont (juce::Font (labelFontHeight, juce::Font::italic));
    // Leaves 10 px free on both sides; a plate narrower than 20 px gets a text width of 0 instead
    // of a negative one.
    const auto textArea = area.withTrimmedLeft (10.0f).withWidth (juce::jmax (0.0f, area.getWidth() - 20.0f));
    g.drawText (title.toUpperCase(), textArea, juce::Justification::centred, false);
}

void drawFramedPanel (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    g.setColour (colour);
    g.fillRoundedRectangle (area.reduced (1.0f), 4.0f);

    // The hue shift follows the panel's horizontal position: a left edge at 300 turns it by 0.02
    // of the colour circle, a right edge at 600 by 0.04.
    const auto c1 = brightnessTimes (colour, 1.35f).withRotatedHue (area.getX() / 15000.0f);
    const auto c2 = brightnessTimes (colour, 0.75f).withRotatedHue (area.getRight() / 15000.0f);
    const juce::Point<float> p1 (0.2f * area.getWidth(), 0.2f * area.getHeight());
    const juce::Point<float> p2 (0.9f * area.getWidth(), 0.9f * area.getHeight());

    g.setGradientFill (juce::ColourGradient (c1, p1, c2, p2, true));
    g.drawRoundedRectangle (area.reduced (1.5f), 4.0f, 1.5f);

    // The second stroke swaps the two colours, which makes the bevel. It covers 0 to 1.5 px from
    // the edge and the first covers 0.75 to 2.25 px, so it must come second to win where they
    // overlap.
    g.setGradientFill (juce::ColourGradient (c2, p1, c1, p2, true));
    g.drawRoundedRectangle (area.reduced (0.75f), 4.0f, 1.5f);
}
