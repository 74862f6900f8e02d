/*
 * Renders a component's glow into an image and redraws it only when the size, glow angle or colour
 * differs from the last call, so an unchanged component costs one image draw per frame.
 */
#include "CachedGlow.h"

#include "PanelPainting.h"
#include "ui/foundation/ColourChanges.h"
#include "ui/foundation/StyleSheet.h"

void CachedGlow::draw (juce::Graphics& g, const juce::Component& c)
{
    const int w = c.getWidth(), h = c.getHeight();

    if (w <= 0 || h <= 0)
        return;

    const auto centre = c.localPointToGlobal (c.getLocalBounds().getCentre()).toFloat();
    // Stays empty when no display is found for the centre, and glowAngle then gets no work area.
    std::optional<float> workAreaCentre;

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (centre.roundToInt()))
        workAreaCentre = (float) display->userArea.getCentreX();

    const float newAngle = glowAngle (centre, workAreaCentre);
    const auto newColour = colourForPainting (c, StyleSheet::controlColourId);

    if (image.getWidth() != w || image.getHeight() != h || newAngle != angle || newColour != colour)
    {
        angle = newAngle;
        colour = newColour;
        image = juce::Image (juce::Image::ARGB, w, h, true);
        juce::Graphics ig (image);
        drawGlowBackground (ig, c, angle);
    }

    g.drawImageAt (image, 0, 0);
}
