#include "ui/editor/SidePanelButtons.h"

#include "ui/foundation/StyleSheet.h"

namespace
{
std::unique_ptr<juce::DrawablePath> linkImage (juce::Colour stroke, float thickness)
{
    auto image = std::make_unique<juce::DrawablePath>();

    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        image->setPath (sheet->linkIcon.getPath());

    image->setStrokeFill (stroke);
    image->setStrokeThickness (thickness);
    image->setFill (juce::Colours::transparentBlack);
    return image;
}
} // namespace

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
    button.setImages (off.get(), nullptr, nullptr, nullptr, on.get());
    button.setClickingTogglesState (true);
    button.setTooltip (tooltip);
}
