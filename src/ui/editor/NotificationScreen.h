#pragma once

#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/foundation/RefreshClock.h"

#include <optional>

class InternalPlugin;

/** Draws a rounded glass box at (x, y, w, h) in colour c: a filled body with two
    thin rims lit from its top left. */
void drawGlassBox (juce::Graphics& g, float x, float y, float w, float h, juce::Colour c);

/** The overlay over the whole editor for the time a preset is saved: it dims the
    editor and shows " Saving " between running dots. While a preset loads or
    downloads it is there but blank. It never takes a mouse click, and keeps only a
    weak reference to the processor, so it stays harmless when that goes first.
    Message thread only. */
class NotificationScreen : public ColorShiftingComponent
{
public:
    explicit NotificationScreen (InternalPlugin* processor);

    int getDotCount() const noexcept { return dotCount; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;

private:
    /** Shows or hides the overlay as the processor loads or saves, and runs the dots. */
    void follow();
    void takeParentSize();
    /** A download is running or the processor is loading. */
    bool isLoading (InternalPlugin& p) const;

    juce::WeakReference<InternalPlugin> processor;
    int dotCount = 0;
    // Hidden while nothing loads, it follows its parent's refresh to know when to come back.
    std::optional<RefreshAttachment> refresh;
    juce::Component::SafePointer<juce::Component> followed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotificationScreen)
};
