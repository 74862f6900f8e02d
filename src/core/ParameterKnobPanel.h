#pragma once

#include "ObjectWithParamArray.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** A plain panel with one knob per parameter of a processor, in a grid: what an
    effect shows until it has an editor of its own. */
class ParameterKnobPanel : public juce::Component
{
public:
    explicit ParameterKnobPanel (ObjectWithParamArray& processorToShow);

    void resized() override;

    int getNumKnobs() const noexcept { return sliders.size(); }
    juce::Slider* getKnob (int index) const noexcept { return sliders[index]; }

protected:
    juce::OwnedArray<juce::Slider> sliders;

private:
    juce::OwnedArray<juce::SliderParameterAttachment> attachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterKnobPanel)
};
