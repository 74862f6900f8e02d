#include "QM_PluginStandaloneApp.h"

#include "QM_Plugin_Standalone_Window.h"
#include "base/Notices.h"
#include "hosting/PluginScannerWorker.h"
#include "parameters/MySharedData.h"
#include "processor/InternalPlugin.h"

// The plug-in entry; the standalone program's framework headers declare it as well.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wredundant-decls")
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace
{
std::unique_ptr<InternalPlugin> createStandaloneProcessor()
{
    // The wrapper type must be known while the factory runs: it installs the
    // internal transport for the standalone program.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    std::unique_ptr<juce::AudioProcessor> made (createPluginFilter());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    auto* plugin = dynamic_cast<InternalPlugin*> (made.get());
    jassert (plugin != nullptr);

    if (plugin == nullptr)
        return {};

    made.release();
    return std::unique_ptr<InternalPlugin> (plugin);
}

/** A notice the user sees, and a line in the program's output. */
void tellUser (const juce::String& text)
{
    showDisplayMessage (text);
    juce::Logger::writeToLog ("Brindlex: " + text);
}

constexpr int deviceWatchIntervalMs = 1000;
} // namespace

QM_PluginStandaloneApp::QM_PluginStandaloneApp() : processorFactory (createStandaloneProcessor) {}

QM_PluginStandaloneApp::~QM_PluginStandaloneApp() = default;

const juce::String QM_PluginStandaloneApp::getApplicationVersion()
{
    return processor != nullptr ? juce::String (processor->getVersionNumber(), 2) : juce::String();
}

juce::AudioDeviceManager& QM_PluginStandaloneApp::deviceManager() const
{
    return sharedData->getAudioDeviceManager();
}

void QM_PluginStandaloneApp::initialise (const juce::String& commandLine)
{
    // A worker builds no shared data: that would read and later write back the
    // library's files under the running program, and install the crash handler,
    // so that a plug-in crashing the worker would leave a crash log behind.
    if (initialiseScannerWorker (commandLine))
        return;

    // Made here, in the standalone program, the shared data installs the crash handler.
    sharedData = getSharedData();
    sharedData->deviceSetup.sampleRate = 44100.0;
    sharedData->deviceSetup.bufferSize = 512;
    sharedData->initAudioDevice (2, 2);

    auto& manager = deviceManager();
    // Change listeners are called newest first: registered after this, the shared
    // data stores the device's figures before this puts the processor's in their place.
    manager.removeChangeListener (sharedData.get());
    manager.addChangeListener (this);
    manager.addChangeListener (sharedData.get());

    processor = processorFactory();

    if (auto* device = manager.getCurrentAudioDevice())
    {
        sharedData->deviceSetup.sampleRate = device->getCurrentSampleRate();
        sharedData->deviceSetup.bufferSize = device->getCurrentBufferSizeSamples();
    }

    processor->setEffectsHostMode (true);
    // The shared transport is the processor's play head; the player lends none.
    processor->setPlayHead (&sharedData->playHead);
    player.setProcessor (processor.get());

    if (midiPorts == nullptr)
        midiPorts = MidiInputPorts::ofDeviceManager (manager);

    enableMidiInputs();
    manager.addAudioCallback (&player);

    window = std::make_unique<QM_Plugin_Standalone_Window> (*processor);

    if (auto* device = manager.getCurrentAudioDevice(); device != nullptr && device->isOpen())
        lastPlayingSetup = manager.getAudioDeviceSetup();
    else
        tellUser (noDeviceNotice);

    showDeviceStateInTitle();
    startTimer (deviceWatchIntervalMs);
}

void QM_PluginStandaloneApp::shutdown()
{
    stopTimer();
    shutdownScannerWorker();

    if (sharedData == nullptr)
        return;

    auto& manager = deviceManager();
    manager.removeChangeListener (this);

    if (processor != nullptr)
        processor->suspendProcessing (true);

    // Nothing may reach the player or the processor from here on: no MIDI input
    // thread, no audio callback.
    removeMidiRegistrations();
    manager.removeAudioCallback (&player);
    player.setProcessor (nullptr);
    manager.closeAudioDevice();

    // The editor in the window points at the processor, so the processor goes last.
    window.reset();
    processor.reset();
}

void QM_PluginStandaloneApp::systemRequestedQuit()
{
    if (window != nullptr)
        window->setVisible (false);

    requestQuit();
}

void QM_PluginStandaloneApp::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (sharedData == nullptr || source != &deviceManager() || processor == nullptr)
        return;

    if (auto* device = deviceManager().getCurrentAudioDevice(); device != nullptr && device->isOpen())
    {
        // The player prepares the processor whenever a device starts; only a device
        // running at other figures than that needs it again, and never under a block.
        const auto rate = device->getCurrentSampleRate();
        const auto blockSize = device->getCurrentBufferSizeSamples();

        if (std::abs (rate - processor->getSampleRate()) > 0.5 || blockSize != processor->getBlockSize())
        {
            processor->suspendProcessing (true);
            processor->prepareToPlay (rate, blockSize);
            processor->suspendProcessing (false);
        }
        else if (processor->getBlockProcedure().getEffectiveSampleRate() > 0.0)
        {
            // The shared data has just stored the device's figures; everything else
            // runs at the top-level processor's (twice the device's when oversampling).
            sharedData->deviceSetup.sampleRate = processor->getBlockProcedure().getEffectiveSampleRate();
            sharedData->deviceSetup.bufferSize = processor->getBlockProcedure().getEffectiveBlockSize();
        }
    }

    enableMidiInputs();
    showDeviceStateInTitle();
}

void QM_PluginStandaloneApp::showDeviceStateInTitle()
{
    if (window == nullptr || processor == nullptr)
        return;

    // The notice goes after a few seconds; the title keeps saying it until a device plays.
    auto* device = deviceManager().getCurrentAudioDevice();
    const bool open = device != nullptr && device->isOpen();
    const auto title = open ? processor->getName() : processor->getName() + " - " + noDeviceNotice;

    if (window->getName() != title)
        window->setName (title);
}

void QM_PluginStandaloneApp::enableMidiInputs()
{
    if (midiPorts == nullptr)
        return;

    juce::StringArray enabled;

    for (const auto& input : midiPorts->availableDevices())
    {
        if (midiPorts->isEnabled (input.identifier))
        {
            midiPorts->addCallback (input.identifier, &player);
            enabled.add (input.identifier);
        }
    }

    for (const auto& identifier : registeredMidiInputs)
        if (! enabled.contains (identifier))
            midiPorts->removeCallback (identifier, &player);

    registeredMidiInputs = enabled;
}

void QM_PluginStandaloneApp::removeMidiRegistrations()
{
    if (midiPorts != nullptr)
        for (const auto& identifier : registeredMidiInputs)
            midiPorts->removeCallback (identifier, &player);

    registeredMidiInputs.clear();
}

void QM_PluginStandaloneApp::timerCallback()
{
    // An audio server that stops closes its device under the device manager, which
    // says nothing: the program goes on silent, says so once, and opens the device
    // again as soon as the server is back.
    showDeviceStateInTitle();

    auto& manager = deviceManager();
    auto* device = manager.getCurrentAudioDevice();

    if (device != nullptr && device->isOpen())
    {
        lastPlayingSetup = manager.getAudioDeviceSetup();
        deviceLost = false;
        return;
    }

    // A device the user closed stays closed.
    const bool closedUnderUs = device != nullptr;

    if (! (closedUnderUs || deviceLost) || ! lastPlayingSetup.has_value())
        return;

    if (! deviceLost)
    {
        deviceLost = true;
        tellUser (deviceLostNotice);
    }

    manager.closeAudioDevice();
    manager.setAudioDeviceSetup (*lastPlayingSetup, true);

    if (auto* reopened = manager.getCurrentAudioDevice(); reopened != nullptr && reopened->isOpen())
        deviceLost = false;

    showDeviceStateInTitle();
}
