/*
 * Derives a component's palette from its parent's and keeps a copy for painting.
 * updateShiftedColours reads the parent's colours, moves them through shift and stores them with
 * setColour; a colour that really changes makes the framework call colourChanged, which marks the
 * kept set stale and raises the shared change count. The next getPaintColours then reads the set
 * afresh, so a paint routine must update first and ask for its colours after. Levels settle from
 * the top down, as each reads its direct parent.
 */
#include "ColorShiftingComponent.h"

#include "StyleSheet.h"

void ColorShiftingComponent::setColourShift (float newHueStep, float newSaturationFactor)
{
    hueStep = newHueStep;
    saturationFactor = newSaturationFactor;
}

// Hue is a turn, so it wraps past 1, while saturation and brightness are capped at 1; alpha is
// untouched. With the default factors a brightness of 0.8 becomes 0.76 here and about 0.72 one
// level further down.
juce::Colour ColorShiftingComponent::shift (juce::Colour c) const
{
    return c.withRotatedHue (hueStep).withMultipliedSaturation (saturationFactor).withMultipliedBrightness (brightnessFactor);
}

ColorShiftingComponent::PaintColours ColorShiftingComponent::readPaintColours (const juce::Component& c, bool fromParents)
{
    auto read = [&] (int id) { return c.findColour (id, fromParents); };

    // The values fill PaintColours by position and share one type, so their order must match the
    // order of its fields: a swap would still compile.
    return { read (StyleSheet::backgroundColourId), read (StyleSheet::panelColourId), read (StyleSheet::controlColourId),
             read (StyleSheet::shadowColourId), read (StyleSheet::textColourId), read (StyleSheet::accentColourId),
             read (StyleSheet::deepColourId), read (StyleSheet::secondaryTextColourId), read (StyleSheet::seedColourId),
             read (StyleSheet::accentMix25ColourId), read (StyleSheet::accentMix50ColourId),
             read (StyleSheet::accentTintColourId), read (StyleSheet::accentLightColourId) };
}

const ColorShiftingComponent::PaintColours& ColorShiftingComponent::getPaintColours() const
{
    if (paintColoursStale)
    {
        paintColours = readPaintColours (*this, false);
        paintColoursStale = false;
    }

    return paintColours;
}

const ColorShiftingComponent::PaintColours& ColorShiftingComponent::getInheritedPaintColours() const
{
    return inheritedPaintColours.get ([this] { return readPaintColours (*this, true); });
}

// Each also tells the colours kept below this component, which hear of nothing themselves.
void ColorShiftingComponent::colourChanged()
{
    paintColoursStale = true;
    noteColourChange();
}

void ColorShiftingComponent::lookAndFeelChanged()
{
    paintColoursStale = true;
    noteColourChange();
}

void ColorShiftingComponent::parentHierarchyChanged()
{
    // A component without a look and feel of its own uses that of its parents, so a move can
    // change its colours although none was set on it.
    paintColoursStale = true;
    noteColourChange();
}

void ColorShiftingComponent::updateShiftedColours()
{
    auto* parent = getParentComponent();

    if (parent == nullptr)
        return;

    // Reads never inherit from the parent's parent: what the parent does not hold
    // itself comes from the look and feel.
    const auto seed = shift (parent->findColour (StyleSheet::seedColourId));

    // The seed stands for the whole palette: if it matches, none of the other colours is compared
    // or set.
    if (findColour (StyleSheet::seedColourId) == seed)
        return;

    auto shiftFromParent = [&] (int id) { setColour (id, shift (parent->findColour (id))); };

    // The accent and its two mixes are not set here, so they come from the look and feel unless
    // set on the component elsewhere.
    for (auto id : { StyleSheet::seedColourId, StyleSheet::panelColourId, StyleSheet::controlColourId,
                     StyleSheet::backgroundColourId, StyleSheet::deepColourId, StyleSheet::shadowColourId,
                     StyleSheet::accentTintColourId, StyleSheet::accentLightColourId })
        shiftFromParent (id);

    // Text takes the level's tint but not its darkening: nested deep, it would fall
    // below what reads on the panels around it.
    auto shiftText = [this] (juce::Colour c) { return c.withRotatedHue (hueStep).withMultipliedSaturation (saturationFactor); };
    const auto text = shiftText (parent->findColour (StyleSheet::textColourId));
    const auto secondaryText = shiftText (parent->findColour (StyleSheet::secondaryTextColourId));

    setColour (StyleSheet::textColourId, text);
    setColour (StyleSheet::secondaryTextColourId, secondaryText);
    shiftFromParent (juce::ComboBox::outlineColourId);
    // Widget text takes the colour worked out above, not the parent's own ComboBox text, so that
    // text on this level agrees.
    setColour (juce::ComboBox::textColourId, text);
    shiftFromParent (juce::ListBox::backgroundColourId);
    shiftFromParent (juce::ListBox::outlineColourId);
    setColour (juce::ListBox::textColourId, text);

    for (auto id : { juce::Slider::backgroundColourId, juce::Slider::thumbColourId, juce::Slider::trackColourId,
                     juce::Slider::rotarySliderFillColourId, juce::Slider::rotarySliderOutlineColourId })
        shiftFromParent (id);

    setColour (juce::Slider::textBoxTextColourId, text);

    for (auto id : { juce::Slider::textBoxBackgroundColourId, juce::Slider::textBoxHighlightColourId, juce::Slider::textBoxOutlineColourId })
        shiftFromParent (id);

    // Editor and label backgrounds start from the parent's product colours, not from its
    // TextEditor or Label ones.
    setColour (juce::TextEditor::backgroundColourId, shift (parent->findColour (StyleSheet::backgroundColourId)));
    setColour (juce::TextEditor::textColourId, text);
    setColour (juce::TextEditor::highlightColourId, text.withAlpha (0.4f));
    setColour (juce::TextEditor::highlightedTextColourId, secondaryText);
    setColour (juce::TextEditor::focusedOutlineColourId, shift (parent->findColour (StyleSheet::deepColourId)));
    setColour (juce::TextEditor::outlineColourId, shift (parent->findColour (StyleSheet::controlColourId)));
    setColour (juce::Label::backgroundColourId, shift (parent->findColour (StyleSheet::backgroundColourId)));
    setColour (juce::Label::textColourId, text);
    setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
}
