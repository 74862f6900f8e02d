/*
 * Shows a yes/no question and reports the result once through onAnswer. Both buttons and the
 * Escape key end in answer(), so hiding and reporting happen in one place.
 */
#include "ui/editor/ReplaceQuestion.h"

#include "ui/foundation/StyleSheet.h"
#include "ui/windows/DisplayWindow.h"

ReplaceQuestion::ReplaceQuestion()
{
    setName ("Replace preset");
    setTitle (questionText);
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    for (auto* b : { &replaceButton, &cancelButton })
    {
        b->setTitle (b->getButtonText());
        addAndMakeVisible (*b);
    }

    replaceButton.onClick = [this] { answer (true); };
    cancelButton.onClick = [this] { answer (false); };
    setSize (320, preferredHeight);
}

void ReplaceQuestion::answer (bool replace)
{
    // Hidden before the callback, because the owner may show the question again from inside it,
    // for a title changed meanwhile; hiding afterwards would remove that new question.
    setVisible (false);

    if (onAnswer)
        onAnswer (replace);
}

bool ReplaceQuestion::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        answer (false);
        // Consumed here, so Escape does not travel on to the parents and close more than the
        // question.
        return true;
    }

    return false;
}

juce::Rectangle<int> ReplaceQuestion::textArea() const
{
    return getLocalBounds().reduced (inset, edge).withTrimmedBottom (buttonHeight + edge);
}

void ReplaceQuestion::resized()
{
    auto row = getLocalBounds().reduced (inset, edge).removeFromBottom (buttonHeight);
    const auto both = 2 * buttonWidth + buttonGap;
    // At 280 wide the row has 256 pixels and is narrowed to 190, giving two buttons of 90 with 10
    // between; narrower rows shrink the buttons, not the gap.
    row = row.withSizeKeepingCentre (juce::jmin (both, row.getWidth()), buttonHeight);
    const auto each = (row.getWidth() - buttonGap) / 2;
    replaceButton.setBounds (row.removeFromLeft (each));
    cancelButton.setBounds (row.removeFromRight (each));
}

void ReplaceQuestion::paint (juce::Graphics& g)
{
    updateShiftedColours();

    DisplayWindow::paintNoticeFace (g, getWidth(), getHeight(), getPaintColours());

    g.setColour (getPaintColours().text);
    g.setFont (StyleSheet::withProductFace (juce::Font (questionFontHeight, juce::Font::bold), *this));
    g.drawFittedText (questionText, textArea(), juce::Justification::centred, 2, 1.0f);
}
