#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include <functional>

/** The question a save asks before it replaces a preset already saved under the same
    title: a line in the look of the product's notices and two buttons, "Replace" and
    "Cancel". The owner shows it, places it and hears the answer; Escape answers
    "Cancel". Message thread only. */
class ReplaceQuestion : public ColorShiftingComponent
{
public:
    static constexpr const char* questionText = "A preset with this title exists. Replace it?";
    static constexpr int preferredHeight = 66;

    ReplaceQuestion();

    /** Called with true for "Replace", false for "Cancel", after the question hid itself. */
    std::function<void (bool replace)> onAnswer;

    juce::TextButton& getReplaceButton() noexcept { return replaceButton; }
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    static constexpr int inset = 12, buttonHeight = 26, buttonWidth = 90, buttonGap = 10, edge = 6;
    static constexpr float questionFontHeight = 15.0f;

    void answer (bool replace);
    juce::Rectangle<int> textArea() const;

    juce::TextButton replaceButton { "Replace" }, cancelButton { "Cancel" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReplaceQuestion)
};
