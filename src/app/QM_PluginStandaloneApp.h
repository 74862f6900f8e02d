#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>
#include <memory>
#include <optional>

#include "MidiInputPorts.h"
#include "StandalonePlayer.h"

class InternalPlugin;
class MySharedData;
class QM_Plugin_Standalone_Window;

/** The standalone program: runs the top-level processor on the computer's audio and
    MIDI devices, through a player of its own, in a window of its own. Started as
    the plug-in scanning worker it does nothing but scan.

    Everything runs on the message thread; the device's thread drives the player and
    MIDI input threads feed the player's queue. */
class QM_PluginStandaloneApp : public juce::JUCEApplication,
                               public juce::ChangeListener,
                               private juce::Timer
{
public:
    QM_PluginStandaloneApp();
    ~QM_PluginStandaloneApp() override;

    const juce::String getApplicationName() override { return "Brindlex"; }
    /** The processor's version number with two decimals; empty before a processor exists. */
    const juce::String getApplicationVersion() override;
    // The scanning worker is a second copy of this program.
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override;
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}
    void memoryWarningReceived() override {}
    bool backButtonPressed() override { return false; }

    /** Follows the shared device manager: prepares the processor again only when
        the open device's rate or block size differs from what it was prepared for,
        and routes exactly the enabled MIDI inputs. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Registers the player for every enabled MIDI input and unregisters it from
        every other one it was registered for. */
    void enableMidiInputs();

    //==============================================================================
    // Set before initialise: what makes the processor (by default the plug-in entry
    // point, as the standalone wrapper type) and where MIDI inputs are found (by
    // default the system's, through the shared device manager).
    using ProcessorFactory = std::function<std::unique_ptr<InternalPlugin>()>;
    void setProcessorFactory (ProcessorFactory factory) { processorFactory = std::move (factory); }
    void setMidiInputPorts (std::unique_ptr<MidiInputPorts> ports) { midiPorts = std::move (ports); }

    InternalPlugin* getProcessor() const noexcept { return processor.get(); }
    QM_Plugin_Standalone_Window* getWindow() const noexcept { return window.get(); }
    StandalonePlayer& getPlayer() noexcept { return player; }
    bool holdsSharedData() const noexcept { return sharedData != nullptr; }
    juce::StringArray getRegisteredMidiInputs() const { return registeredMidiInputs; }

    static constexpr const char* noDeviceNotice = "No audio device is open";
    static constexpr const char* deviceLostNotice = "The audio device has stopped";

protected:
    /** Ends the message loop. */
    virtual void requestQuit() { quit(); }

private:
    void timerCallback() override;
    void removeMidiRegistrations();
    /** The window's title names the program, and says so while no audio device is open. */
    void showDeviceStateInTitle();
    juce::AudioDeviceManager& deviceManager() const;

    // Destroyed in reverse: the shared data is let go first, the processor last.
    std::unique_ptr<InternalPlugin> processor;
    std::unique_ptr<QM_Plugin_Standalone_Window> window;
    StandalonePlayer player;
    std::shared_ptr<MySharedData> sharedData;

    ProcessorFactory processorFactory;
    std::unique_ptr<MidiInputPorts> midiPorts;
    juce::StringArray registeredMidiInputs;

    // The last device set-up that played, to reopen it after the device went away
    // (an audio server that stopped).
    std::optional<juce::AudioDeviceManager::AudioDeviceSetup> lastPlayingSetup;
    bool deviceLost = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_PluginStandaloneApp)
};
