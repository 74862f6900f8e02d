#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include "base/MidiHistory.h"
#include "parameters/CustomPlayHead.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class LibraryManager;

class InternalPlugin;
class AutoMod;
class MidiParam;

/** A number that one thread sets while audio threads read it; reads as a plain number. */
template <typename T>
class SharedNumber
{
public:
    explicit SharedNumber (T initial) noexcept : value (initial) {}

    SharedNumber& operator= (T newValue) noexcept
    {
        value.store (newValue);
        return *this;
    }

    operator T() const noexcept { return value.load(); }
    T get() const noexcept { return value.load(); }

private:
    std::atomic<T> value;

    JUCE_DECLARE_NON_COPYABLE (SharedNumber)
};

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
    reads or writes without locks, and the processor registry and the named
    settings trees, which have locks.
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
    // Named settings trees, one per name and process, kept in "Settings/<name>.settings".
    // Processors of one class share a tree and reach it from their loader threads as
    // well as the message thread, so every access below takes the settings lock and
    // hands out or takes in copies; nobody outside holds the shared tree itself.

    /** A deep copy of the named tree, read from its file on first use (empty when
        the file is missing or unreadable). Any thread. */
    juce::ValueTree copySettingsTree (const juce::String& name);

    /** Runs change on the named tree under the settings lock. change must not keep
        the tree nor call back into the settings functions. Any thread. */
    void updateSettingsTree (const juce::String& name, const std::function<void (juce::ValueTree&)>& change);

    /** Writes the named tree to its file through a temporary file that replaces it
        (binary ValueTree form); a folder in the file's place is removed first.
        Writers are serialised and each writes the tree as it is when its turn
        comes, so the last writer leaves the newest state. Any thread. */
    juce::Result saveSettingsTree (const juce::String& name);

    /** The settings file of a name: the name made one legal file name plus
        ".settings" inside the Settings folder; nothing for a name with no legal characters. */
    static std::optional<juce::File> getSettingsFile (const juce::String& name);

    /** Applies to target what changed from base to changed, at the top level: properties
        that differ from base or that target lacks are set, properties gone from changed
        are removed, children that differ from base or that target lacks replace target's
        child of the same type (keeping its place), and children gone from changed are
        removed. Keys that did not change keep what others stored there. */
    static void applySettingsChanges (juce::ValueTree& target, const juce::ValueTree& base, const juce::ValueTree& changed);

    /** The shared named tree itself, not a copy. Nothing guards changes made through
        it, so it is only for single-threaded use (tests, tools) on the message thread;
        code that can run next to processors uses the functions above. */
    juce::ValueTree getSettingsTree (const juce::String& name);

    juce::ValueTree getUserData() const { return userData; }
    int getUserId() const;
    juce::String getUserName() const;
    juce::String getUserEmail() const;
    bool isLoggedIn() const { return getUserId() != -1; }
    bool isDeveloperAccount() const;

    void loadUserData();
    /** Writes the account data to its file; fails, writing nothing, within 10 s of
        the computer starting (the next save after that writes it). */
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

    /** Message thread: starts listening to the plug-in list and makes the command
        manager (getSharedData() arranges it). */
    void attachListeners();

    /** The commands' manager, made on the message thread; null until then (and inside "auval"). */
    juce::ApplicationCommandManager* getCommandManager() const;

    //==============================================================================
    juce::AudioDeviceManager& getAudioDeviceManager();
    void initAudioDevice (int numInputs, int numOutputs);

    LibraryManager& getLibraryManager() { return *library; }
    int samplesPerMeasure() const;

    void registerPlugin (InternalPlugin* processor);
    void unregisterPlugin (InternalPlugin* processor);
    bool isRegistered (InternalPlugin* processor) const;
    int getNumRegisteredPlugins() const;

    /** Makes the scanner that checks each plug-in file for the known list (the hosting
        code installs it while the program starts); without one the list scans in process. */
    using PluginScannerFactory = std::unique_ptr<juce::KnownPluginList::CustomScanner> (*)();
    static void setPluginScannerFactory (PluginScannerFactory factory);

    /** The modulator being linked to parameters (null ends linking); a change message tells the editors. */
    void setLinkSource (AutoMod* modulator);
    AutoMod* getLinkSource() const;

    /** Makes the product's look and feel the default one when it is not (never
        inside the validation tool "auval"). Any thread: off the message thread
        the installation is posted to it. */
    void ensureDefaultStyleSheet();

    //==============================================================================
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

    /** Opens a new plug-in list window ("Manage Plugins"). */
    std::function<void()> onManagePlugins;

    /** Test seam: replaces the milliseconds-since-the-computer-started counter. */
    std::function<juce::uint32()> millisecondClock;

    /** Test seam: replaces the file name of the process's program. */
    std::function<juce::String()> executableFileName;

    //==============================================================================
    struct ActivityRecord
    {
        double lastTime = 0.0;
        double level = 0.0;
    };

    juce::ValueTree userData { "userData" };
    bool showDebug = false;
    bool linkModeActive = false;
    juce::Colour linkColour { 0xff0000ff };
    /** The parameter whose control the user pressed last. */
    juce::WeakReference<MidiParam> lastTouchedParam;
    bool noGraphPainting = false;
    std::atomic<bool> noAudioProcessing { false };
    juce::WeakReference<AutoMod> linkSource;
    juce::Array<InternalPlugin*> liveProcessors;
    juce::CriticalSection liveProcessorsLock;
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;
    MidiHistory recentMidi;
    CustomPlayHead playHead;
    /** The rate and block size processors and modulators run at: the top-level
        processor's effective ones, else the audio device's. Never assigned as a
        whole, so an audio thread never reads half of a change. */
    struct DeviceSetup
    {
        SharedNumber<double> sampleRate { 44100.0 };
        SharedNumber<int> bufferSize { 512 };
    } deviceSetup;
    juce::Array<juce::MidiDeviceInfo> midiInputs, midiOutputs;
    juce::OwnedArray<ActivityRecord> midiInputActivity, midiOutputActivity;
    juce::File directory;
    juce::Image edgeFadeImage, colourNoiseImage, grainImage;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::unique_ptr<LibraryManager> library;
    bool suppressUserDataSave = false;

private:
    /** With settingsLock held: the named tree, created (and read from its file) on first use. */
    juce::ValueTree findOrLoadSettingsTree (const juce::String& name);

    juce::ValueTree allSettings { "ALLSettings" }; // guarded by settingsLock
    juce::CriticalSection settingsLock;
    juce::CriticalSection settingsFileLock;        // one settings file write at a time

    bool isRunningInAuval() const;
    static void installDefaultStyleSheet();
    static PluginScannerFactory& pluginScannerFactory();
    void createCommandManager();
    void deleteCommandManager();
    bool pluginListChangedSinceSave() const;

    bool listenersAttached = false;
    struct CommandManagerOwner;
    juce::WeakReference<CommandManagerOwner> commandManagerOwner;
    juce::String lastSavedPluginList;
    juce::String getDeviceSettingsName() const;
    void onDeviceManagerChanged();
    void createImages();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MySharedData)
};

/** The process's shared state, created on first use; safe from any thread. */
std::shared_ptr<MySharedData> getSharedData();
