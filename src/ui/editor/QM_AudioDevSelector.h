#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>

/** The framework's device selector, its children taking the selector's colours
    (and green slider thumbs) whenever the look and feel changes. Choosing a device
    type opens that type's default input and output, as the program's first start
    does, also for a type whose devices came up after the program started. */
class QM_AudioDevSelector : public juce::AudioDeviceSelectorComponent
{
public:
    QM_AudioDevSelector (juce::AudioDeviceManager& manager, int minInputChannels, int maxInputChannels, int minOutputChannels,
                         int maxOutputChannels, bool showMidiInputs, bool showMidiOutput, bool showChannelsAsStereoPairs,
                         bool hideAdvancedOptionsWithButton);

    void colourChanged() override;

    /** The chooser of device types, or null when the manager offers only one type. */
    juce::ComboBox* getTypeChooser() const noexcept { return typeChooser; }

private:
    void chooseType (const std::function<void()>& frameworkChoice);
    void openDefaultDevices (juce::AudioIODeviceType& type);

    juce::ComboBox* typeChooser = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_AudioDevSelector)
};
