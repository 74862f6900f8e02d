#pragma once

#include "parameters/ChannelStripParams.h"
#include "EffectChain.h"
#include "PresetWebRequests.h"
#include "base/DeferredRelease.h"
#include "base/GestureIndexSet.h"
#include "library/PresetCatalogue.h"
#include "online/API_Adaptor.h"
#include "parameters/MidiParam.h"
#include "parameters/MySharedData.h"

#include <atomic>
#include <memory>
#include <vector>

class InternalPlugin;

/** The data every processor keeps: strips, switches, session and settings trees,
    locks, the web client, the shared state, the load and hand-off flags, with the
    accessors that hand parts of it out. Only the processor (InternalPlugin) and the
    parts it befriends touch the data itself; the comments say which thread writes what. */
class InternalPluginState
{
public:
    InternalPluginState() = default;

    ChannelStripParams& getInputStrip() noexcept { return inputStrip; }
    ChannelStripParams& getOutputStrip() noexcept { return outputStrip; }
    /** "Enabled", "Mix" and "Live": processors hand the host copies sharing their values. */
    MidiParam& getEnabledParam() noexcept { return enabledParam; }
    MidiParam& getMixParam() noexcept { return mixParam; }
    MidiParam& getLiveParam() noexcept { return liveParam; }
    API_Adaptor& getApi() noexcept { return api; }
    /** The state every processor of the process shares (transport, device set-up, libraries, settings). */
    MySharedData& sharedState() const noexcept { return *sharedData; }
    /** Told (asynchronously) after every edit of the modulator lists or their links. */
    juce::ChangeBroadcaster& getModulationBroadcaster() noexcept { return modulationChanged; }
    /** Held for a whole load job; others only try it or hold it briefly. */
    juce::CriticalSection& getLoaderLock() noexcept { return loaderLock; }
    /** The host parameters a gesture is holding now. */
    const GestureIndexSet& getGestureIndices() const noexcept { return gestureIndices; }

    /** A slot module sums and applies its modulation like a top-level processor. */
    void setSlotModule (bool isModule) noexcept { slotModule = isModule; }
    bool isSlotModule() const noexcept { return slotModule; }
    /** Whether a top-level processor without a preset asks for the default one. */
    void setUsesDefaultPreset (bool shouldUse) noexcept { usesDefaultPreset = shouldUse; }
    bool getUsesDefaultPreset() const noexcept { return usesDefaultPreset; }
    const juce::String& getDefaultPresetName() const noexcept { return defaultPresetName; }
    /** Mixes dry and wet by "Mix" even outside top-level mode. */
    void setMixAlways (bool shouldMix) noexcept { mixAlways = shouldMix; }
    /** The owner mixes this processor's dry and wet itself (applyDryWetMix). Set on the
        audio thread before the blocks it applies to: it may change from block to block. */
    void setMixedByOwner (bool shouldBeMixed) noexcept { mixedByOwner = shouldBeMixed; }
    /** The preset name loadPreset was last asked for. */
    const juce::String& getRequestedPresetName() const noexcept { return requestedPresetName; }
    /** Whether a preset was ever asked for (by name, a reload or the default preset); until
        then a top-level processor without a preset asks for the default one. */
    bool isPresetLoadRequested() const noexcept { return presetLoadRequested.load(); }
    juce::AudioPlayHead* getStoredPlayHead() const noexcept { return storedPlayHead.load(); }
    bool isEffectsHostMode() const noexcept { return effectsHostMode; }
    /** In a plug-in form, whether the shared transport copies the host's position (else it runs on its own tempo). */
    void setFollowHostTransport (bool shouldFollow) noexcept { followHostTransport.store (shouldFollow); }
    bool getFollowHostTransport() const noexcept { return followHostTransport.load(); }
    /** The arm-to-record switch, a setting stored with the quick-launch names. */
    void setArmedToRecord (bool shouldArm) noexcept { armToRec = shouldArm; }
    bool isArmedToRecord() const noexcept { return armToRec.load(); }
    /** The presets this processor knows of: names, records and packs. */
    PresetCatalogue& getPresetCatalogue() noexcept { return presetCatalogue; }
    /** Used from the next action on. */
    void setAdminTiming (const AdminTiming& timing) { adminTiming = timing; }
    /** The current preset's metadata; the tree shares the processor's, so it can be edited. */
    juce::ValueTree getMetaTree() const { return metaTree; }
    /** The current preset's name: the metadata's "name", else the state's "loaded_preset". */
    juce::String getPresetName() const;
    /** Whether the state differs from the snapshot taken when a preset was last loaded or saved. */
    bool isPresetModified() const;
    juce::var getStateProperty (const juce::Identifier& name, const juce::var& defaultValue) const;
    void setStateProperty (const juce::Identifier& name, const juce::var& value);

private:
    friend class InternalPlugin;
    friend class BlockProcedure;

    /** Work other threads (the audio thread above all) hand to the message thread: they
        raise flags, and the processor's hand-off timer acts on them about 30 times a
        second, together with the parameters' hand-overs (AsyncCallback). Nothing is posted. */
    enum HandOffWork : uint32_t
    {
        liveModeWork = 1,       // "Live" changed
        defaultPresetWork = 2,  // load the default preset
        loadRequestWork = 4     // the fade is out: start the loader
    };

    void requestWork (uint32_t work) noexcept
    {
        if ((pendingWork.load (std::memory_order_relaxed) & work) != work)
            pendingWork.fetch_or (work);
    }

    void updatePresetNameFlag() { hasPresetName = getPresetName().isNotEmpty(); }

    double getLastBlockTimeMs() const noexcept
    {
        return (double) lastBlockTicks.load() * 1000.0 / (double) juce::Time::getHighResolutionTicksPerSecond();
    }

    ChannelStripParams inputStrip { "in" };
    ChannelStripParams outputStrip { "out" };
    // Written by the mix page on the message thread, read by every block.
    std::atomic<bool> followHostTransport { true };
    bool slotModule = false;
    juce::String requestedPresetName;
    /** Its message starts the loader on the current state tree. */
    juce::ChangeBroadcaster loadRequest;
    GestureIndexSet gestureIndices; // changed by gestures on the message and audio threads
    std::atomic<bool> armToRec { false }; // a stored setting; the loader sets it
    juce::ValueTree metaTree { "meta" }, stateTree { "state" }, sessionStateTree { "state" };

    /** The processor's own "settings" tree until settings are loaded, then its working
        copy of the shared tree of its name. A settings job replaces it under
        settingsLock; message-thread users take it under that lock. */
    juce::ValueTree settingsTree { "settings" };
    /** Filled by a settings job; read and written through get/setQuickLaunchName. */
    juce::StringArray quickLaunchNames;
    /** Guards settingsTree, the loaded base of it and quickLaunchNames. Held briefly. */
    juce::CriticalSection settingsLock;
    /** A load waits for the audio thread's fade to dry; the audio thread then hands it on. */
    std::atomic<bool> loadPending { false };
    /** The load fade's level in dB, published by the audio thread after each block. */
    std::atomic<float> loadFadeLevelDb { -100.0f };
    juce::CriticalSection loaderLock;
    /** Held while the processor is prepared and while a state is applied to it: a host may
        prepare it while the loader thread restores a state, and both set the sound state up. */
    juce::CriticalSection preparationLock;
    /** When the audio thread last ran a block, in high-resolution ticks, to within 5 ms of
        audio (it reads the clock once that much has run): the audio thread stores the clock
        as read and readers turn it into milliseconds. */
    std::atomic<juce::int64> lastBlockTicks { 0 };
    bool usesDefaultPreset = true;
    const juce::String defaultPresetName { "Default" };
    std::atomic<bool> presetLoadRequested { false }; // the audio thread asks for the default preset until set
    API_Adaptor api;
    std::shared_ptr<MySharedData> sharedData;
    juce::ChangeBroadcaster modulationChanged;
    bool mixAlways = false;
    bool mixedByOwner = false;
    MidiParam enabledParam { "Enabled", { 0.0f, 1.0f } };
    MidiParam mixParam { "Mix", { 0.0f, 100.0f } };
    MidiParam liveParam { "Live", { 0.0f, 1.0f } };
    std::atomic<juce::AudioPlayHead*> storedPlayHead { nullptr };

    AudioBlockCounter blockCounter;
    /** Set from a state's hand-over until its loader job has been started. */
    std::atomic<bool> loadRequested { false };
    AdminTiming adminTiming;
    PresetCatalogue presetCatalogue;
    std::unique_ptr<EffectChain> effectsHost;
    /** What this processor would store right after its settings load (or last save): what
        saveSettings compares against, so that it hands on only its own changes and keeps
        those of other processors of the name. */
    juce::ValueTree settingsBase;
    std::atomic<bool> liveModePending { false };
    /** Whether the message thread has applied Live mode (gestures then drive Enabled),
        and the Enabled value it found when it did, given back when Live mode ends. */
    std::atomic<bool> liveModeApplied { false };
    float enabledBeforeLive = 1.0f;
    juce::String pendingReloadName;
    bool effectsHostMode = false;

    /** Work raised for the message thread's hand-off timer, and preset steps asked for. */
    std::atomic<uint32_t> pendingWork { 0 };
    std::atomic<int> pendingNextPresets { 0 }, pendingPreviousPresets { 0 };
    /** Whether the processor has a preset name, kept by the threads that change the
        meta and state trees, so that the audio thread reads no tree. */
    std::atomic<bool> hasPresetName { false };

    JUCE_DECLARE_NON_COPYABLE (InternalPluginState)
};
