#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include <memory>

/** A short-lived message toast: shows over the middle of the program's window (at
    the desktop origin while it has none), shrinks and fades out over about two
    seconds and deletes itself. Create it with new on the
    message thread and keep no pointer; showDisplayMessage does so.
*/
class DisplayWindow : public ColorShiftingComponent,
                      private juce::Timer,
                      private juce::DeletedAtShutdown
{
public:
    explicit DisplayWindow (const juce::String& message);
    ~DisplayWindow() override;

    /** The toast's width for a message of the given length, never wider than the display (when one is known, i.e. > 0). */
    static int widthFor (int numCharacters, int displayWidth);

    void paint (juce::Graphics&) override;

private:
    void timerCallback() override;

    float ticks = 0.0f;
    juce::String message;
    std::unique_ptr<juce::ComponentAnimator> animator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DisplayWindow)
};
