#pragma once

#include <juce_dsp/juce_dsp.h>

#include "BlockProcedure.h"
#include "InternalPluginState.h"
#include "ModulatorOwner.h"
#include "ProcessorDefaults.h"
#include "base/AsyncCallback.h"
#include "base/CallbackTimer.h"
#include "parameters/ObjectWithParamArray.h"

class EffectChain;
class EffectsHost;

/** The base of every processor: the top-level processor and every built-in
    effect, which can therefore sit in an effect slot exactly like a hosted
    plug-in. It owns what all processors share (parameter array, "Enabled",
    "Mix" and "Live", input and output strips, output limiter, session trees,
    the link to the shared state) and calls a small set of hooks that each
    processor fills in.

    Parameters in the array are handed to the framework by registerParameters(),
    which then owns them. The embedded "Enabled", "Mix" and "Live" parameters and
    the strips' parameters stay members; processors expose them through copies
    that share their value objects.
*/
class InternalPlugin : public ProcessorDefaults,
                       public InternalPluginState,
                       public ModulatorOwner,
                       public juce::Value::Listener,
                       public juce::ChangeBroadcaster,
                       public ObjectWithParamArray,
                       public juce::ChangeListener,
                       public juce::ValueTree::Listener,
                       public juce::AudioProcessorParameter::Listener
{
public:
    explicit InternalPlugin (const BusesProperties& layout);
    ~InternalPlugin() override;

    /** The layout every processor of the product uses: stereo "In" and "Out". */
    static BusesProperties stereoInOut();

    //==============================================================================
    const juce::String getName() const override { return "Plugin"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override {}
    /** processBlock inside a chain's block, which holds the block's LevelMetering::BlockScope
        and has flushed denormals for all its slots: neither is done again for each module. */
    virtual void processSlotBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { blockProcedure.processFlushed (buffer, midi); }
    juce::AudioProcessorEditor* createEditor() override;

    /** The state blob: a binary tree "state" with the metadata's properties, its
        "asset" child and the session. While a load is pending or running the
        session is the one being loaded, so a host save never sees half of it. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Reads a state blob and hands its session to the loader; an unreadable blob changes nothing. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The name a host shows for parameter index; slot macros of the top-level
        processor carry their slot effect's name in front. */
    juce::String getHostParameterName (int index);

    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    using juce::AudioPluginInstance::getParameterName;
    const juce::String getParameterName (int index) override { return getHostParameterName (index); }
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    void fillInPluginDescription (juce::PluginDescription& description) const override;

    //==============================================================================
    // Hooks each processor fills in (those that do nothing until filled in are the defaults')
    virtual bool isBusy();
    virtual bool isSaving();
    /** Fetches the current preset again and loads it, forced, once it has arrived;
        the local file stays until a complete download replaces it. */
    virtual void reloadCurrentPreset();

    /** Reads this processor class's stored settings into the processor (the loader
        thread runs it in a settings job, under the loader lock): "Live", arm-to-record,
        the quick-launch names and the parameters' settings. The settings tree becomes
        the processor's own working copy of the shared tree of its name. */
    virtual void loadSettings();
    /** Writes the processor's settings into its working copy, hands what changed
        since the load to the shared tree of its name and writes that tree's file.
        Does nothing to the shared tree or the disk when the settings were never
        loaded (no "pluginName"). Never waits for a running loader job: the save is
        then made shortly after, once the job has ended. The destructor saves once
        the loader has stopped. */
    virtual void saveSettings();

    bool isBusyOrSaving() { return isBusy() || isSaving(); }

    //==============================================================================
    // Block procedure
    /** For owners that run this processor inside their own block: what processBlock gives,
        without the procedure's steps that would leave the samples unchanged. */
    void processNestedBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { blockProcedure.processNested (buffer, midi); }
    /** Mixes the dry copy into the processed work buffer by "Mix" (and "Enabled") over a 5 ms ramp.
        An owner that calls it on a processor that does not mix itself says so first
        (setMixedByOwner): only then does every block keep the dry copy it reads. */
    void applyDryWetMix (juce::AudioBuffer<float>& work) { blockProcedure.applyDryWetMix (work); }
    /** Replaces the oversampler (allocates; prepareToPlay builds it for the largest layout). */
    void rebuildOversampler (int channels, int hostBlock) { blockProcedure.rebuildOversampler (channels, hostBlock); }
    /** Tests: false runs every block through the whole procedure, for comparing with the shortcut steady blocks take. */
    void setSteadyBlocksAllowed (bool allowed) noexcept { blockProcedure.setSteadyBlocksAllowed (allowed); }

    /** Evaluates the processor's modulators for the block (the modulator lists fill it in). */
    void runModulators (juce::AudioBuffer<float>& work, const juce::MidiBuffer&)
    {
        // Asked once: an idle block reads no level and runs nothing (every block asks).
        if ((effectsHostMode || slotModule) && ! modulatorLists.isIdle())
            runModulatorsFor (work);
    }
    /** Removes every link that targets the parameters at array positions first .. first + count - 1. */
    void removeModLinksForParameters (int first, int count);

    /** The top-level switch: marks every parameter as belonging to a top-level
        processor and registers the processor with the shared state. */
    void setEffectsHostMode (bool on);
    /** The slot chain, made when top-level mode is switched on; null before. */
    EffectsHost* getEffectsHost() const noexcept;
    /** Unloads the effect of one slot of the chain (the control-point editor's "unload"). */
    void unloadEffectSlot (int slot);
    /** The slot chain or null, like getEffectsHost (safe on the audio thread). */
    EffectsHost* getExistingEffectsHost() const noexcept { return getEffectsHost(); }

    /** What the blocks run at and measured: oversampling, effective rate and block size, load,
        MIDI activity, and the dry an owner that mixes this processor reads after a block. */
    const BlockProcedure& getBlockProcedure() const noexcept { return blockProcedure; }
    /** Notes held by the blocks' MIDI and by on-screen keyboards (noteOn/noteOff on the message thread). */
    juce::MidiKeyboardState& getKeyboardState() noexcept { return blockProcedure.getKeyboardState(); }

    //==============================================================================
    // Session tree
    class PlugLoadSave;
    class PresetSearcher;
    class Preset_Scanner;
    class WebExchange;
    class HostValues;

    /** The processor's session type: its name with only A-Z, a-z, 0-9 and "_" kept. */
    juce::Identifier getSessionType() const;
    /** Writes into a stored modulation link where one of this processor's own parameters
        ("paramIndex") or meta knobs ("metaKnob") is; false when the value object is neither. */
    bool describeOwnLinkTarget (const ParameterValueObject* vo, juce::ValueTree& entry);
    /** The own parameter or meta knob a stored link names; null for none. */
    MidiParam* findOwnLinkTarget (const juce::ValueTree& entry);
    /** The session tree of the processor as it is now. */
    juce::ValueTree createSessionTree();
    /** Adds the session (named with the session type) and a copy of the asset record to parent. */
    void writeSessionInto (juce::ValueTree parent);
    /** Applies a session tree made by createSessionTree at once, on the calling thread:
        an owner restoring an embedded member inside its own session. */
    void applySessionNow (const juce::ValueTree& session);
    /** Takes the session out of an incoming tree and starts loading it. */
    void loadSessionTree (juce::ValueTree tree);
    void clearMetaAndState();

    /** True while a load waits for its fade or runs on the loader thread. */
    bool isLoadInProgress() const;
    /** From a state's hand-over (setStateInformation) until its load, and the loads it
        started in the slots, are over and the host has been told the values they left. */
    bool isRestoringState() const noexcept;
    /** Stops the pack-maintenance scanner, the loader and the preset searcher. Their
        jobs call this processor's virtual hooks, so a processor class calls it first in
        its destructor (the base's destructor runs after the class's own part is gone). */
    void stopWorkerThreads();
    /** What a processor a host may own calls first in its destructor: stops the
        message thread's timers and posted calls (with the message thread held when
        the host lets go on its own thread, so none is running), then the worker
        threads, then keeps the message thread held to the end of the teardown. */
    void beginTeardown();

    /** Blocks until the loader has finished its job (tests and shutdown). */
    bool waitForLoader (int timeoutMs);
    /** Message thread: how often the processor's timer has done the work handed over to
        the message thread; work handed over before a call is done once this has moved on. */
    int getHandOffTicks() const noexcept { return handOffTicks; }
    /** Starts the loader on the current state tree (the load request's handler). */
    void startLoadJob();
    /** Loads the per-plug-in settings on the loader thread. */
    void startSettingsJob();

    //==============================================================================
    // Presets
    /** Writes the current session as a preset file; fails (and says why) while busy,
        without a name, or when the file cannot be written. */
    juce::Result writePresetFile();
    juce::ValueTree getOrCreatePresetEntry (const juce::String& name);
    void addPresetFromFile (const juce::File& file);
    void updatePresetMeta (const juce::ValueTree& record, bool force);
    PresetSearcher& getPresetSearcher() { return *presetSearcher; }

    //==============================================================================
    // Pack maintenance (the administrator's menu)
    /** Runs a maintenance action on the scanner thread (made on first use), after
        stopping a running one: 0 refresh the current preset, 1 refresh all presets,
        2 download all presets of the current pack, 3 export the current preset,
        4 export all packs. Message thread. */
    void runAdminAction (int action);
    /** The scanner, or null before the first action. */
    Preset_Scanner* getPresetScanner() const noexcept { return presetScanner.get(); }
    /** Top-level processors only, and once: starts a settings job on the loader. */
    void loadSettingsOnce();

    /** Quick-launch name i: empty past the stored names; an empty entry falls back to getProgramName (i). */
    juce::String getQuickLaunchName (int index);
    /** Sets quick-launch name i; an index past the end appends the name. */
    void setQuickLaunchName (int index, const juce::String& name);

    /** Loads a preset of this processor by name (message thread): from its file, or,
        when there is none, by downloading it first. Without force, asking for the
        current preset does nothing. */
    void loadPreset (const juce::String& name, bool force);
    /** Step through the preset names (wrapping), skipping names without a file. */
    virtual void loadNextPreset();
    virtual void loadPreviousPreset();
    /** Drops the preset's list entry and its file, then rescans the folders. */
    void deleteLocalPreset (const juce::String& name);
    /** Forgets the current preset and tells the host. */
    void clearPresetInfo();
    /** Applies a saved tree (nested processors, built-in slot effects). */
    void loadStateTree (const juce::ValueTree& saved);
    /** Starts the preset-folder rescan unless one runs. */
    void startPresetSearch();
    /** The first file named name + ".fx" (exact name, any letter case) below the
        processor's user presets folder; none when absent. */
    juce::File findUserPresetFile (const juce::String& name) const;

    juce::StringArray getPresetNames();
    /** The preset names without waiting: false while another thread holds their lock.
        Names of namesToAdd missing from the list (letter case ignored) are added first. */
    bool tryGetPresetNames (juce::StringArray& names, const juce::StringArray& namesToAdd = {});
    juce::StringArray getPackFolderNames() const;
    juce::StringArray getPackPresetFiles (const juce::String& pack) const;

    /** Preset and asset requests, web replies and downloads, the preset's asset (WebExchange.h). */
    WebExchange& getWebExchange() noexcept { return *webExchange; }

    //==============================================================================
    // Parts every processor has (the rest are the state's)
    /** The limiter at the end of a top-level processor's blocks. */
    SimpleLimiter& getOutputLimiter() noexcept { return blockProcedure.getLimiter(); }

    //==============================================================================
    /** Hands every parameter of the array not yet known to the framework to it,
        in array order, and listens to it. Safe to call again for new ones. */
    void registerParameters();

    /** Asks the web service for the signed-in user's details: synchronously, merged
        into the shared user data, when store is set; else queued. */
    void fetchUserInfo (bool store);

    juce::String getIdentifierName() const;
    float getVersionNumber() const { return 9.33f; }
    int getUniqueId() const noexcept { return uniqueId; }
    void setUniqueId (int newId) noexcept { uniqueId = newId; }
    InternalPlugin* getParent() const { return parent.get(); }

    static void setCurrentParentPlugin (juce::WeakReference<InternalPlugin>& saved, InternalPlugin* processor);
    static void restoreCurrentParentPlugin (juce::WeakReference<InternalPlugin>& saved);

    //==============================================================================
    void valueChanged (juce::Value&) override {}
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { sendChangeMessage(); }
    void valueTreeParentChanged (juce::ValueTree&) override { sendChangeMessage(); }
    void valueTreeRedirected (juce::ValueTree&) override;
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    /** "Live" on: Enabled turns light blue, follows parameter gestures and, driven by
        MIDI, holds while any of its triggers is held; off: gold and a toggle. Both give
        Enabled the boolean range 0..1. Message thread; from another thread only the
        "Live" value is set and the rest follows on the message thread. */
    void setLiveMode (bool shouldBeLive);

    //==============================================================================
protected:
    int32_t uniqueId = -1;

    /** From processInternal, for a wet path that turns the phase even at neutral settings:
        the dry that "Mix" blends in this block is source (the input through the same phase
        turn) instead of the plain input, so partial mixes do not comb. */
    void replaceDryCopy (const juce::AudioBuffer<float>& source, int numSamples) noexcept { blockProcedure.replaceDryCopy (source, numSamples); }
    juce::WeakReference<InternalPlugin> parent;

    /** The host parameters' values around loads and a handed-over state's restore (HostValues.h). */
    HostValues& getHostValues() noexcept { return *hostValues; }
    /** Message thread: whether the restored state's load, and whatever it started, is over. */
    virtual bool hasRestoreFinished();
    /** Where a modulation link's target is, for the session: the base names its own
        parameters and meta knobs; a processor that holds others names those too. */
    virtual bool describeLinkTarget (const ParameterValueObject* vo, juce::ValueTree& entry) { return describeOwnLinkTarget (vo, entry); }
    /** The target a stored link names now, or that it is not there yet, or gone. */
    virtual ModulatorLists::FoundTarget findLinkTarget (const juce::ValueTree& entry);
    /** Message thread, once the restore has finished: gives the meta parameters their
        values (the base: what HostValues::handedOverValueFor says). The host is told afterwards. */
    virtual void settleMetaParameters();

private:
    friend class BlockProcedure;
    /** Top-level: every parameter, then every meta knob, publishes its modulation for display. */
    void publishModulationForDisplay() noexcept
    {
        // Idle modulation and unchanged parameters leave the display as it was published.
        if (modulatorLists.takeDisplayChange())
            publishModulation();
    }
    void publishModulation() noexcept;
    /** runModulators for a block whose modulators may run. */
    void runModulatorsFor (juce::AudioBuffer<float>& work);

    friend class PlugLoadSave;
    void applySessionTree (const juce::ValueTree& tree, const std::function<bool()>& shouldStop);

    /** Copies an incoming tree's metadata into the meta tree, unless the loader holds its lock. */
    void mergeMetaFromState (const juce::ValueTree& tree);
    /** Whether the processor's session holds p; a session of the older form (olderForm)
        held the parameters of settingsMode 1 too. */
    bool isSessionValue (const MidiParam& p, bool olderForm) const noexcept;
    int findParamIndexForValueObject (const ParameterValueObject* vo);

    // Made first in the constructor, and destroyed after the loader, whose jobs use them.
    std::unique_ptr<HostValues> hostValues;
    std::unique_ptr<WebExchange> webExchange;
    std::unique_ptr<PlugLoadSave> loader;
    std::unique_ptr<PresetSearcher> presetSearcher;
    std::unique_ptr<Preset_Scanner> presetScanner;
    /** Makes the slot chain with its four slots (top-level mode only); the hosting code defines it. */
    void createEffectsHost();

    /** Writes the quick-launch names, "Live", arm-to-record and the parameters' settings into tree. */
    void writeSettingsInto (juce::ValueTree tree, const juce::StringArray& names);
    /** With the loader lock held: hands the settings to the shared tree and writes its file. */
    void writeSettings();

    /** A settings save that found the loader busy is tried again shortly on the message thread. */
    CallbackTimer settingsSaveRetry { [this] { retrySettingsSave(); } };
    void retrySettingsSave();

    /** "Live" changed: applies the mode on the message thread, but never while a loader job
        writes the parameters; the loader posts it again when its job ends. */
    void applyLiveModeFromParameter();
    /** Loads the next name with a file, one way or the other (1 or -1) through the list, wrapping. */
    void stepPreset (int direction);

    bool isAudioRunning() const;
    /** A pending load waits for the audio thread's fade; when audio stops meanwhile,
        this hands the load to the loader instead. */
    CallbackTimer pendingLoadWatchdog { [this] { checkPendingLoad(); } };
    void checkPendingLoad();

    //==============================================================================
    /** Message thread: does the work handed over so far (see HandOffWork). */
    void dispatchHandOffs();
    void stepPresets();

    CallbackTimer handOffTimer { [this] { dispatchHandOffs(); } };
    int handOffTicks = 0;

    // Last of the members: destroyed first, while everything it reaches still exists.
    BlockProcedure blockProcedure { *this };

    JUCE_DECLARE_WEAK_REFERENCEABLE (InternalPlugin)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPlugin)
};
