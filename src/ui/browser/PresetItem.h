#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

/** One row of the preset column: an entry's title, a preview icon for entries
    that only have an online preview, and its tags as pills from the right edge.
    It lights up under the mouse and fades back over half a second, and drags
    out as the entry's path or link. Clicks are handled by the result columns.

    The entry is the results tree's own, which changes only on the message
    thread. Message thread only. */
class PresetItem : public ColorShiftingComponent,
                   public juce::DragAndDropContainer,
                   private juce::Timer
{
public:
    static constexpr int rowHeight = 20;
    static constexpr int fadeTicks = 50;
    static constexpr int fadeIntervalMs = 10;
    static constexpr int dragThreshold = 9;
    static constexpr int pillHeight = 16;

    explicit PresetItem (juce::ValueTree entry);
    ~PresetItem() override;

    const juce::ValueTree& getEntry() const noexcept { return entry; }
    void setEntry (const juce::ValueTree& newEntry);

    bool isSelected() const noexcept { return selected; }
    void setSelected (bool shouldBeSelected);

    int getHoverCounter() const noexcept { return hoverCounter; }
    /** One step of the fade after the mouse has left (the timer's tick). */
    void advanceFade();

    /** Where the tag pills of a row go, last tag rightmost; tags that would reach
        into the first 120 pixels are left out. Each pill is paired with its tag. */
    struct Pill
    {
        juce::String text;
        juce::Rectangle<float> bounds;
    };
    static juce::Array<Pill> layoutPills (const juce::String& tags, int width, int height, const juce::Font& font);

    /** The picture that follows the mouse while a row is dragged. */
    static juce::Image createDragImage (const juce::String& label, juce::Colour panel, juce::Colour text, juce::Colour control);

    /** What a drag carries: the local path, else the download link, else the preview link. */
    static juce::String dragDescriptionOf (const juce::ValueTree& entry);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

protected:
    /** Whether the mouse is over the row (a seam for tests, which have no pointer). */
    virtual bool isUnderMouse() const { return isMouseOver (true); }

private:
    void timerCallback() override { advanceFade(); }

    juce::ValueTree entry;
    int hoverCounter = 100;
    bool selected = false;
    bool dragStarted = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetItem)
};
