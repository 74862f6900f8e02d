#pragma once

#include "ui/controls/QM_Slider.h"

/** One band of the graphic equaliser's panel: a translucent column whose height is the
    band's gain. The panel edits the bands, so the column ignores presses and drags;
    hovering still shows the value and a double click still types one. */
class EQSlider : public QM_Slider
{
public:
    explicit EQSlider (MidiParam* param);

    /** The top of the column for a normalised value on a column of height h. */
    static float columnTop (float normalisedValue, int h) noexcept;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override {}
    void mouseDrag (const juce::MouseEvent&) override {}
    void mouseUp (const juce::MouseEvent&) override {}

    static constexpr int minimumSize = 10;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQSlider)
};
