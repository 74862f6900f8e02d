#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

class InternalPlugin;

/** Draws a rounded glass box at (x, y, w, h) in colour c: a filled body with two
    thin rims lit from its top left. */
void drawGlassBox (juce::Graphics& g, float x, float y, float w, float h, juce::Colour c);

/** The overlay over the whole editor for the time a preset is saved: it dims the
    editor and shows " Saving " between running dots. While a preset loads or
    downloads it is there but blank. It never takes a mouse click, and keeps only a
    weak reference to the processor, so it stays harmless when that goes first.
    Message thread only. */
class NotificationScreen : public ColorShiftingComponent,
                           private juce::Timer
{
public:
    explicit NotificationScreen (InternalPlugin* processor);

    int getDotCount() const noexcept { return dotCount; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
    void takeParentSize();
    /** A download is running or the processor is loading. */
    bool isLoading (InternalPlugin& p) const;

    juce::WeakReference<InternalPlugin> processor;
    int dotCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotificationScreen)
};
