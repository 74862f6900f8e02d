/*
 * Forwards the MIDI input interface to JUCE: the list of devices comes from the system, while the
 * enabled state and the callbacks go through the given device manager.
 */
#include "MidiInputPorts.h"

namespace
{
class DeviceManagerMidiInputs final : public MidiInputPorts
{
public:
    explicit DeviceManagerMidiInputs (juce::AudioDeviceManager& m) : manager (m) {}

    juce::Array<juce::MidiDeviceInfo> availableDevices() override { return juce::MidiInput::getAvailableDevices(); }
    bool isEnabled (const juce::String& identifier) override { return manager.isMidiInputDeviceEnabled (identifier); }
    void addCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override { manager.addMidiInputDeviceCallback (identifier, callback); }
    void removeCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override { manager.removeMidiInputDeviceCallback (identifier, callback); }

private:
    // Held by reference and not owned, so the manager has to outlive this object.
    juce::AudioDeviceManager& manager;
};
} // namespace

std::unique_ptr<MidiInputPorts> MidiInputPorts::ofDeviceManager (juce::AudioDeviceManager& manager)
{
    return std::make_unique<DeviceManagerMidiInputs> (manager);
}
