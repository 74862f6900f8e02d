#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** A choice button of the login page: a label text on the left and a logo on the right,
    over the product's styled button background. */
class LoginImageButton : public KeepsPaintColours<juce::ImageButton>
{
public:
    LoginImageButton (const juce::String& labelText, const juce::Image& logo);

    const juce::String& getLabelText() const noexcept { return labelText; }

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** Where the text and the logo go inside a button of the given size. */
    static juce::Rectangle<int> textArea (juce::Rectangle<int> bounds);
    static juce::Rectangle<int> logoArea (juce::Rectangle<int> bounds);

    /** The product's own mark and the neutral mark of the Google button, 430 x 430. */
    static juce::Image productLogo();
    static juce::Image googleLogo();

private:
    juce::String labelText;
    juce::Image logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginImageButton)
};
