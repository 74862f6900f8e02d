#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

/** A short-lived message toast: shows over the window whose action caused it,
    stays fully legible for legibleMs, fades out over fadeMs and deletes itself.
    Create it with new on the message thread and keep no pointer; showNoticeToast
    and showNoticeOver do so.
*/
class DisplayWindow : public ColorShiftingComponent,
                      private juce::Timer,
                      private juce::DeletedAtShutdown
{
public:
    static constexpr int legibleMs = 2500, fadeMs = 500, height = 60;

    /** A toast over the screen area window (the primary display when empty). */
    explicit DisplayWindow (const juce::String& message, juce::Rectangle<int> window = {});
    ~DisplayWindow() override;

    /** The toast's width for a message of the given length, never wider than the display (when one is known, i.e. > 0). */
    static int widthFor (int numCharacters, int displayWidth);

    /** How opaque a toast is this long after it was shown: whole while it is to be read, then fading to nothing. */
    static float opacityAt (double elapsedMs) noexcept;

    /** Where a toast of this size goes: centred across window, a third of the way down
        it, moved inside display where it would stick out (screen coordinates). */
    static juce::Rectangle<int> placeOver (juce::Rectangle<int> window, juce::Rectangle<int> display, int width, int height);

    /** The notices' face, shared by what asks in their look: a lit control colour with a deep frame. */
    static void paintNoticeFace (juce::Graphics&, int width, int height, const PaintColours&);

    void paint (juce::Graphics&) override;

private:
    void timerCallback() override;

    juce::String message;
    juce::Rectangle<int> target;
    double shownAtMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DisplayWindow)
};
