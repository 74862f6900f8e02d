#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

/** The framework's device selector, its children taking the selector's colours
    (and green slider thumbs) whenever the look and feel changes. */
class QM_AudioDevSelector : public juce::AudioDeviceSelectorComponent
{
public:
    using juce::AudioDeviceSelectorComponent::AudioDeviceSelectorComponent;

    void colourChanged() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_AudioDevSelector)
};
