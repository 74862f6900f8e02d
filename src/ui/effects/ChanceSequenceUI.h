#pragma once

#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/foundation/RefreshClock.h"

#include <memory>

class ChanceSequence;
class MySharedData;

/** The step chances of a rhythmic effect as sixteen bars over a one-bar grid, with
    the step that fired last in the accent colour and the transport's place in the
    bar; pressing or dragging draws the chances. Edits land in the sequence at once
    (single float writes the audio thread reads). Message thread. */
class ChanceSequenceUI : public ColorShiftingComponent
{
public:
    explicit ChanceSequenceUI (ChanceSequence* sequenceToEdit);
    ~ChanceSequenceUI() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }

    /** The entry an edit at x writes on a view w wide, for a list of length entries;
        -1 left of 0 or right of w. */
    static int entryForX (int x, int w, int length) noexcept;
    /** The chance an edit at y sets on a view h high: 1 at the top, 0 at the bottom, clamped. */
    static float chanceForY (int y, int h) noexcept;
    /** The entry step s (0..15) shows, for a list of length entries. */
    static int entryForStep (int step, int length) noexcept;
    /** Step s's bar for chance p on a view w x h. */
    static juce::Rectangle<float> stepBar (int step, float p, int w, int h) noexcept;
    /** Where the transport line stands: the fraction of the bar at quarter note q with
        n beats a bar, times w. */
    static float transportX (double q, int beatsPerBar, int w) noexcept;

    static constexpr int minimumWidth = 80;

private:
    void edit (juce::Point<int> p);

    ChanceSequence* sequence;
    std::shared_ptr<MySharedData> sharedData;
    RefreshAttachment refresh;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChanceSequenceUI)
};
