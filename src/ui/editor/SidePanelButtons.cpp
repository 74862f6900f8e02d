/*
 * Sets up the side panels' toggle buttons; the link icon is stroked into a filled outline once per
 * toggle state, with path and colour fixed at the time of the call.
 */
#include "ui/editor/SidePanelButtons.h"

#include "ui/foundation/StyleSheet.h"

namespace
{
std::unique_ptr<juce::DrawablePath> linkImage (juce::Colour stroke, float thickness)
{
    // The default look and feel must already be a StyleSheet when a button is styled: with any
    // other, the path is empty and the icon blank.
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    return SidePanelButtons::strokedIcon (sheet != nullptr ? sheet->linkIcon.getPath() : juce::Path(), stroke, thickness);
}
} // namespace

std::unique_ptr<juce::DrawablePath> SidePanelButtons::strokedIcon (const juce::Path& icon, juce::Colour colour, float thickness)
{
    // As a drawable strokes: mitred joints, butt ends, at its accuracy.
    constexpr float drawableStrokeAccuracy = 4.0f;
    juce::Path outline;
    juce::PathStrokeType (thickness).createStrokedPath (outline, icon, {}, drawableStrokeAccuracy);

    auto image = std::make_unique<juce::DrawablePath>();
    image->setPath (std::move (outline));
    // The outline is already the stroke's shape, so the colour goes in as a fill and no stroke is
    // set.
    image->setFill (colour);
    return image;
}

void SidePanelButtons::styleCollapseButton (juce::TextButton& button)
{
    button.setClickingTogglesState (true);
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    button.setColour (juce::TextButton::textColourOffId, juce::Colours::grey);
    button.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
}

void SidePanelButtons::styleLinkButton (juce::DrawableButton& button, const juce::String& tooltip)
{
    const auto off = linkImage (juce::Colours::grey, 2.3f), on = linkImage (juce::Colours::white, 2.5f);
    // The null hover, pressed and disabled images fall back to the normal ones. The button keeps
    // copies, so both local images may die on return.
    button.setImages (off.get(), nullptr, nullptr, nullptr, on.get());
    button.setClickingTogglesState (true);
    button.setTooltip (tooltip);
}
