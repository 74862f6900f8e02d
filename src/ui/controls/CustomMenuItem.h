#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** A popup-menu row that shows an icon and a text; a marked row (the entry in
    effect now) gets a hue-shifted highlight. Owned by the menu that shows it. */
class CustomMenuItem : public KeepsPaintColours<juce::PopupMenu::CustomComponent>
{
public:
    CustomMenuItem (const juce::DrawablePath& sourceIcon, juce::String itemText, bool shouldBeMarked);

    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void paint (juce::Graphics&) override;

    const juce::String& getText() const noexcept { return text; }
    bool getIsMarked() const noexcept { return isMarked; }

private:
    juce::DrawablePath icon;
    juce::String text;
    bool isMarked = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomMenuItem)
};
