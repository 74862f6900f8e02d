#pragma once

#include "ColourChanges.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <utility>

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
        juce::Colour deep, secondaryText, seed, accentMix25, accentMix50, accentTint, accentLight;
    };

    /** The product colours as c finds them, through its parents when fromParents is set. */
    static PaintColours readPaintColours (const juce::Component& c, bool fromParents);

    /** Read again only after a colour of this component, its look and feel or its parent
        changed, so that a paint routine asks for it at no cost. */
    const PaintColours& getPaintColours() const;

    /** The same colours as found through the parents (findColour (id, true)): read again
        whenever a colour may have changed anywhere, as a parent's change is not sent here. */
    const PaintColours& getInheritedPaintColours() const;

    // A subclass that overrides one of these calls it: each marks the colours for reading again.
    void colourChanged() override;
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;

private:
    mutable PaintColours paintColours;
    mutable bool paintColoursStale = true;
    KeptColourValue<PaintColours> inheritedPaintColours;
    float hueStep = 0.02f;
    float saturationFactor = 1.01f;
    float brightnessFactor = 0.95f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShiftingComponent)
};

/** A framework widget (slider, button, label) that keeps the colours it paints with like a
    ColorShiftingComponent does, without taking its shifting. Message thread only. */
template <typename Widget>
class KeepsPaintColours : public Widget
{
public:
    using Widget::Widget;

    const ColorShiftingComponent::PaintColours& getPaintColours() const
    {
        return keptOwnColours.get ([this] { return ColorShiftingComponent::readPaintColours (*this, false); });
    }

    const ColorShiftingComponent::PaintColours& getInheritedPaintColours() const
    {
        return keptInheritedColours.get ([this] { return ColorShiftingComponent::readPaintColours (*this, true); });
    }

    /** A framework colour id of the widget's own (a label's text, a menu's text), kept the
        same way; the first few ids asked for are kept, any further one is looked up. */
    juce::Colour getKeptColour (int colourId) const
    {
        if (keptOtherReadAt != colourChangeCount())
        {
            keptOtherCount = 0;
            keptOtherReadAt = colourChangeCount();
        }

        for (size_t i = 0; i < keptOtherCount; ++i)
            if (keptOther[i].first == colourId)
                return keptOther[i].second;

        const auto colour = this->findColour (colourId);

        if (keptOtherCount < keptOther.size())
            keptOther[keptOtherCount++] = { colourId, colour };

        return colour;
    }

    void colourChanged() override
    {
        Widget::colourChanged();
        noteColourChange();
    }

    void lookAndFeelChanged() override
    {
        Widget::lookAndFeelChanged();
        noteColourChange();
    }

    void parentHierarchyChanged() override
    {
        Widget::parentHierarchyChanged();
        noteColourChange();
    }

private:
    KeptColourValue<ColorShiftingComponent::PaintColours> keptOwnColours, keptInheritedColours;
    mutable std::array<std::pair<int, juce::Colour>, 4> keptOther;
    mutable size_t keptOtherCount = 0;
    mutable juce::uint32 keptOtherReadAt = colourChangeCount() - 1;
};
