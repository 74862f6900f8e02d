#pragma once

#include "ui/editor/QM_AudioDevSelector.h"

#include <memory>

class MySharedData;

/** The standalone program's audio and MIDI settings: the device selector on the
    shared device manager (up to 16 inputs and outputs as stereo pairs, MIDI in
    and out), 400 x 500. The host owns the devices of the plug-in forms. */
class AudioSettingsLayout : public juce::Component
{
public:
    AudioSettingsLayout();
    ~AudioSettingsLayout() override;

    QM_AudioDevSelector& getSelector() noexcept { return *selector; }

    void resized() override;

private:
    std::shared_ptr<MySharedData> shared;
    juce::AudioDeviceManager& deviceManager;
    std::unique_ptr<QM_AudioDevSelector> selector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioSettingsLayout)
};
