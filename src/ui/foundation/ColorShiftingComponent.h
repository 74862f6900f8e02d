#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The base of the product's panels, widgets and graphs: its product colours
    (and a set of framework colours) are those of its parent, rotated a little
    in hue and scaled in saturation and brightness, so every nesting level is
    tinted slightly differently and a tree follows a new seed colour by itself.
    Message thread only.
*/
class ColorShiftingComponent : public juce::Component
{
public:
    ColorShiftingComponent() = default;

    /** Re-derives this component's colours from its parent's. Cheap when the
        parent's seed, shifted, already is ours: subclasses call it first in paint. */
    void updateShiftedColours();

    /** The brightness factor stays; takes effect at the next updateShiftedColours. */
    void setColourShift (float newHueStep, float newSaturationFactor);

    /** The parent's colour moved by this component's shift. */
    juce::Colour shift (juce::Colour c) const;

    /** The product colours as this component finds them (its own, else its look and feel's). */
    struct PaintColours
    {
        juce::Colour background, panel, control, shadow, text, accent;
    };

    /** Read again only after a colour of this component, its look and feel or its parent
        changed, so that a paint routine asks for it at no cost. */
    const PaintColours& getPaintColours() const;

    // A subclass that overrides one of these calls it: each marks the colours for reading again.
    void colourChanged() override;
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;

private:
    mutable PaintColours paintColours;
    mutable bool paintColoursStale = true;
    float hueStep = 0.02f;
    float saturationFactor = 1.01f;
    float brightnessFactor = 0.95f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShiftingComponent)
};
