/*
 * Fills a small panel with the device selector, built in the constructor and placed on each
 * resize.
 */
#include "ui/editor/AudioSettingsLayout.h"

#include "parameters/MySharedData.h"

// The shared pointer is declared first, so it is set before the reference is taken through it.
AudioSettingsLayout::AudioSettingsLayout()
    : shared (getSharedData()), deviceManager (shared->getAudioDeviceManager())
{
    selector = std::make_unique<QM_AudioDevSelector> (deviceManager, 0, 16, 0, 16, true, true, true, false);
    addAndMakeVisible (*selector);
    setRepaintsOnMouseActivity (true);
    setOpaque (false);
    // Comes last because it triggers resized(), which dereferences the selector.
    setSize (400, 500);
}

AudioSettingsLayout::~AudioSettingsLayout() = default;

void AudioSettingsLayout::resized()
{
    selector->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    selector->sendLookAndFeelChange();
    // At 400 x 500 the selector gets 380 x 480.
    selector->setBounds (getLocalBounds().reduced (10));
}
