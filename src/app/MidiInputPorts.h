#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

/** Where the standalone program finds its MIDI inputs and registers a callback for
    them: the system's inputs and the shared audio device manager, or a stand-in. */
class MidiInputPorts
{
public:
    virtual ~MidiInputPorts() = default;

    /** The inputs present now. */
    virtual juce::Array<juce::MidiDeviceInfo> availableDevices() = 0;
    /** Whether the user switched the input on in the audio settings. */
    virtual bool isEnabled (const juce::String& identifier) = 0;
    virtual void addCallback (const juce::String& identifier, juce::MidiInputCallback* callback) = 0;
    /** Returns once no delivery to the callback is under way. */
    virtual void removeCallback (const juce::String& identifier, juce::MidiInputCallback* callback) = 0;

    /** The system's inputs, registered with the given device manager. */
    static std::unique_ptr<MidiInputPorts> ofDeviceManager (juce::AudioDeviceManager& manager);
};
