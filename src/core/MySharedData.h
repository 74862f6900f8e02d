#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include "MidiHistory.h"
#include "library/LibraryManager.h"
#include "modulation/CustomPlayHead.h"

#include <atomic>
#include <memory>

class InternalPlugin;
class AutoMod;

/** The one object per process that every processor, editor and window shares:
    the signed-in account's data, the named settings trees, the known plug-in
    list with its format manager, the internal transport, the standalone
    program's audio devices, the content library, a registry of live
    processors, the application commands and a few debug flags.

    Reached only through getSharedData(), which hands out shared ownership; the
    next request after the last holder let go builds a new one, which reads its
    files again. Processes share only the files in the data folder.

    Everything is used on the message thread except the sample rate, block size,
    transport, the audio debug flag and the MIDI history, which the audio thread
    reads or writes without locks, and the processor registry, which has a lock.
*/
class MySharedData : public juce::ChangeListener,
                     public juce::ApplicationCommandTarget,
                     public juce::ValueTree::Listener,
                     public juce::ChangeBroadcaster
{
public:
    MySharedData();
    ~MySharedData() override;

    enum CommandIds
    {
        managePluginsCommand = 204,
        downloadPluginsCommand = 208
    };

    //==============================================================================
    juce::ValueTree getSettingsTree (const juce::String& name);
    /** Writes a named settings tree to "Settings/<name>.settings". */
    juce::Result saveSettingsTree (const juce::String& name);

    juce::ValueTree getUserData() const { return userData; }
    int getUserId() const;
    juce::String getUserName() const;
    juce::String getUserEmail() const;
    bool isLoggedIn() const { return getUserId() != -1; }
    bool isDeveloperAccount() const;

    void loadUserData();
    juce::Result saveUserData();
    void clearUserData();
    void mergeUserData (const juce::ValueTree& reply);

    //==============================================================================
    void addBuiltInPluginDescriptions();
    void resetPluginList();
    juce::Array<juce::PluginDescription> getEffectPluginList() const;
    juce::Array<juce::PluginDescription> getInstrumentPluginList() const;
    /** Writes the known plug-in list to "plugins.xml"; done on every change of the list. */
    juce::Result savePluginList();

    /** Message thread: starts listening to the plug-in list (getSharedData() arranges it). */
    void attachListeners();

    //==============================================================================
    juce::AudioDeviceManager& getAudioDeviceManager();
    void initAudioDevice (int numInputs, int numOutputs);

    LibraryManager& getLibraryManager() { return *library; }
    int samplesPerMeasure() const;

    void registerPlugin (InternalPlugin* processor);
    void unregisterPlugin (InternalPlugin* processor);
    bool isRegistered (InternalPlugin* processor) const;
    int getNumRegisteredPlugins() const;

    /** The modulator being linked to parameters (null ends linking); a change message tells the editors. */
    void setLinkSource (AutoMod* modulator);
    AutoMod* getLinkSource() const;

    /** Makes the product's look and feel the default one when it is not. */
    void ensureDefaultStyleSheet();

    //==============================================================================
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

    /** Opens the plug-in list window; set by the hosting code that owns the window. */
    std::function<void()> onManagePlugins;

    //==============================================================================
    struct ActivityRecord
    {
        double lastTime = 0.0;
        double level = 0.0;
    };

    juce::ValueTree userData { "userData" };
    juce::ValueTree allSettings { "ALLSettings" };
    bool showDebug = false;
    bool linkModeActive = false;
    juce::Colour linkColour { 0xff0000ff };
    bool noGraphPainting = false;
    std::atomic<bool> noAudioProcessing { false };
    juce::WeakReference<AutoMod> linkSource;
    juce::Array<InternalPlugin*> liveProcessors;
    juce::CriticalSection liveProcessorsLock;
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;
    MidiHistory recentMidi;
    CustomPlayHead playHead;
    juce::AudioDeviceManager::AudioDeviceSetup deviceSetup;
    juce::Array<juce::MidiDeviceInfo> midiInputs, midiOutputs;
    juce::OwnedArray<ActivityRecord> midiInputActivity, midiOutputActivity;
    juce::File directory;
    juce::Image edgeFadeImage, colourNoiseImage, grainImage;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;
    std::unique_ptr<LibraryManager> library;
    bool suppressUserDataSave = false;

private:
    static bool isRunningInAuval();
    bool pluginListChangedSinceSave() const;

    bool listenersAttached = false;
    juce::String lastSavedPluginList;
    juce::String getDeviceSettingsName() const;
    void onDeviceManagerChanged();
    void createImages();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MySharedData)
};

/** The process's shared state, created on first use; safe from any thread. */
std::shared_ptr<MySharedData> getSharedData();
