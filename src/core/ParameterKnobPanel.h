#pragma once

#include "ObjectWithParamArray.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** A plain panel with one rotary knob per parameter of a processor, in array
    order, for effects whose own editor has not been made yet. */
class ParameterKnobPanel : public juce::Component
{
public:
    explicit ParameterKnobPanel (ObjectWithParamArray& processorToShow);

    void resized() override;

    int getNumKnobs() const noexcept { return sliders.size(); }

private:
    juce::OwnedArray<juce::Slider> sliders;
    juce::OwnedArray<juce::SliderParameterAttachment> attachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterKnobPanel)
};
