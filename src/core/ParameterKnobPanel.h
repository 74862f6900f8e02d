#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class InternalPlugin;

/** A plain panel of rotary knobs, one per parameter of a processor, bound to the
    parameters, laid out centred in rows. Effects without an editor of their own
    show it. */
class ParameterKnobPanel : public juce::Component
{
public:
    ParameterKnobPanel (InternalPlugin& processor, int width, int height);

    void resized() override;

    int getNumKnobs() const noexcept { return sliders.size(); }
    juce::Slider* getKnob (int index) const noexcept { return sliders[index]; }

    static constexpr int knobSize = 60;
    static constexpr int cellSize = 80;
    static constexpr int maxColumns = 6;

private:
    juce::OwnedArray<juce::Slider> sliders;
    juce::OwnedArray<juce::SliderParameterAttachment> attachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterKnobPanel)
};
