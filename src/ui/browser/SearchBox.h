#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The preset browser's search field: a rounded label that shows "Search" with a
    magnifier while empty, the typed text with a clear mark "X" otherwise, and is
    edited on a single click. Emptying it puts the placeholder back, which asks for
    everything again. Message thread only. */
class SearchBox : public KeepsPaintColours<juce::Label>
{
public:
    SearchBox();

    static inline const juce::String placeholderText { "search" };

    /** True for the texts that stand for "no search": empty, a single space or any
        text containing the word "search". */
    static bool showsPlaceholder (const juce::String& text);

    /** The square at the right end whose click clears the box. */
    static bool isOnClearMark (int x, int width, int height) noexcept { return x > width - height; }

    void paint (juce::Graphics&) override;
    /** Paints the box as it looks with the mouse over it and pressed, or not. */
    void paintInState (juce::Graphics&, bool hovered, bool pressed);
    void mouseDown (const juce::MouseEvent&) override;

protected:
    void textWasChanged() override;
    void editorShown (juce::TextEditor*) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchBox)
};
