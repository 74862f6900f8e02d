#pragma once

#include "parameters/ObjectWithParamArray.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** A plain panel with one knob per parameter of a processor, in a grid: what an
    effect shows until it has an editor of its own. */
class ParameterKnobPanel : public juce::Component
{
public:
    explicit ParameterKnobPanel (ObjectWithParamArray& processorToShow);

    void resized() override;

    int getNumKnobs() const noexcept { return sliders.size(); }

    /** The knob captions for parameters given as (display name, registered name), in
        panel order: the display name, unless an earlier knob already reads the same;
        then the registered name, and a number after it when that clashes too. */
    static juce::StringArray captionsFor (const juce::Array<std::pair<juce::String, juce::String>>& names);
    juce::Slider* getKnob (int index) const noexcept { return sliders[index]; }

protected:
    juce::OwnedArray<juce::Slider> sliders;

private:
    juce::OwnedArray<juce::SliderParameterAttachment> attachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterKnobPanel)
};
