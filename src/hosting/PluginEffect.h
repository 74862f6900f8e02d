#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "AudioNode.h"
#include "SlotPlayHead.h"
#include "parameters/ChannelStripParams.h"
#include "parameters/MidiParam.h"
#include "parameters/MySharedData.h"
#include "parameters/ObjectWithParamArray.h"
#include "parameters/ParameterEdits.h"
#include "processor/InternalPlugin.h"
#include "processor/LoaderJobs.h"

#include <array>
#include <atomic>
#include <memory>

class EffectsHost;

/** The audio node of one slot: holds the slot's hosted plug-in or built-in
    module, runs it on a copy of the block and mixes that back by "Mix" with a
    ramp. Its parameter array holds one proxy per parameter of the instance,
    kept equal to it in both directions.

    Instances are created and prepared off the audio thread and handed to it by
    one atomic pointer swap; a replaced instance is deleted on the message thread
    once every audio thread has left the block in which it might still run it.
    The audio thread never waits for effectLock, which only orders loads, releases
    and state restores among the other threads; it walks the proxies through the
    published list, takes a new ramp length from an atomic, and leaves what the
    instance reports on it (parameter and other changes) in atomic flags that a
    message-thread timer turns into proxy updates and change messages.
*/
class PluginEffect : public juce::AudioProcessorListener, public juce::ReferenceCountedObject, public AudioNode, public juce::ChangeBroadcaster, public ObjectWithParamArray, public juce::ChangeListener, private juce::Timer
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<PluginEffect>;

    explicit PluginEffect (EffectsHost* host);
    ~PluginEffect() override;

    //==============================================================================
    /** Audio thread: runs the instance (if any) on a copy of the block and mixes it back.
        handedOn: a strip whose last block the block is, as the slot before handed it on
        (null: not known). Returns such a strip for the slot after, else null. */
    inline const ChannelStripParams* process (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                                              const ChannelStripParams* handedOn = nullptr) noexcept;
    /** Audio thread: whether a block is steady for every slot alike: no events, not flagged
        clear, not empty, nothing reading every strip's levels and no loader job running
        anywhere. (A meter opened after the block began only makes the slots' strips sit out
        one more block.) */
    static bool isSteadyBlock (const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
    {
        return midi.data.isEmpty() && ! buffer.hasBeenCleared() && buffer.getNumSamples() > 0 && ! LevelMetering::anyReader()
               && ! LoaderJobs::anyRunning();
    }
    /** Audio thread: process() of a steady block (isSteadyBlock) at the edit count edits, when the
        slot's last block left it nothing to do but run its instance and nothing changed since:
        runs it and returns true (and hands on no strip). Else does nothing and returns false.
        inChainBlock: called inside the chain's block, which holds the block's LevelMetering::BlockScope
        and has flushed denormals for all its slots (see InternalPlugin::processSlotBlock). */
    inline bool runIfQuiet (juce::AudioBuffer<float>& buffer, juce::uint64 edits, bool inChainBlock) noexcept;
    /** Audio thread, before the chain's slots take a block of numSamples longer than some
        level windows can follow through (see followModuleInput). */
    void beforeLongBlock (int numSamples) noexcept;
    /** Off the audio thread: a built-in module's input strip may read the samples of the
        strip whose rings are handed in (the module before it in the chain, whose output
        the slot before hands on unchanged). Returns the rings to hand on: this slot's
        module's output strip's where it may hand on its samples, none for another
        instance, and the ones handed in for an empty slot, which passes blocks as they are.
        wait: whether to wait for the node's lock, else leave the slot as it is. */
    ChannelStripParams::LevelRings followModuleInput (const ChannelStripParams::LevelRings& handedIn, bool wait);

    /** Sizes the node's buffers for blocks up to blockSize (not on the audio thread). */
    void prepareBuffers (double sampleRate, int blockSize);
    /** Any thread: the next block restarts the dry/wet ramp toward its target over this many samples. */
    void setRampLength (int samples) noexcept;
    void setLive (bool on);
    /** The play head the instance reads through the node (the chain's or the internal transport). */
    void setPlayHeadSource (juce::AudioPlayHead* playHead) noexcept { playHeadAdapter.setSource (playHead); }

    /** Message thread: creates, prepares and adopts the plug-in the identifier names;
        on failure the node keeps what it had and the user is told why. */
    bool loadPlugin (const juce::String& wantedIdentifier);
    void rebuildProxies();
    /** Adopts a built-in module made by the effect factory. */
    void setNativeInstance (std::unique_ptr<InternalPlugin> module);
    /** Takes a created and prepared instance and listens to it; the audio thread runs it from its next block. */
    void adoptInstance (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& newIdentifier);
    void releaseInstance();
    /** Switches the slot off while it holds no instance: a loader that leaves it empty
        shows it so. Checked and written under effectLock, under which an instance is adopted. */
    void switchOffWhileEmpty();
    /** The slot's meters read the built-in module's output-strip samples where they are the
        same (after the module was prepared again, its windows may be new). */
    void followModuleLevels();

    void saveState (juce::ValueTree tree);
    void loadState (juce::ValueTree tree);

    /** The slot state to restore after the next load (set by the slot, any thread). */
    void setStoredState (const juce::ValueTree& tree);
    juce::ValueTree getStoredState() const;

    juce::PluginDescription getDescription() const;
    juce::String getEffectName() const;
    juce::String getIdentifier() const;
    int getSlotIndex() const;
    bool hasInstance() const noexcept { return live.load (std::memory_order_acquire) != nullptr; }
    bool isNative() const;
    /** The built-in module the node holds, null for none or a hosted plug-in. */
    InternalPlugin* getNativeModule() const;
    /** Message thread (or under effectLock): the instance, null when empty. */
    juce::AudioPluginInstance* getInstance() const;

    /** True when the node holds a built-in module that is busy; false while the lock is held elsewhere. */
    bool isBusyModule();

    /** The value object of the instance's parameter that proxy index stands for; null for a
        proxy past the instance's parameters, and in a slot without an instance. */
    ParameterValueObject* getParamValueObject (int index) override;
    InternalPlugin* getProcessorForParameterMenu() override { return getNativeModule(); }

    MidiParam& getEnabledParam() noexcept { return enabledParam; }
    MidiParam& getMixParam() noexcept { return mixParam; }
    MidiParam& getLiveParam() noexcept { return liveParam; }
    /** Any thread: the dry/wet ramp's value now, 0..1 (0 in a slot without an instance,
        which runs no ramp). The block's make-up follows it, so it is the sound's value. */
    float getCurrentMix() const noexcept { return rampValue.load (std::memory_order_relaxed); }
    /** Any thread: the mix to picture the slot with. A slot without an instance passes its
        blocks as they come: it is shown where its ramp would settle, the mix while
        "enabled" is on, else 0. */
    float getShownMix() const noexcept;

    //==============================================================================
    void audioProcessorParameterChanged (juce::AudioProcessor* processor, int index, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    ChannelStripParams strip { "" };
    EffectsHost* const host;
    std::shared_ptr<MySharedData> sharedData;
    /** The chain's count of slots with a live instance (null without a chain). */
    const std::shared_ptr<std::atomic<int>> chainLoadedSlots;
    juce::CriticalSection effectLock;

    /** Takes effectLock, giving up when the calling thread is asked to stop. */
    bool enterEffectLockUnlessStopping();

private:
    /** An instance as the audio thread sees it. Deleted on the message thread only. */
    struct Holder : public juce::ReferenceCountedObject
    {
        using Ptr = juce::ReferenceCountedObjectPtr<Holder>;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        InternalPlugin* native = nullptr;
        bool followsModuleLevels = false; // the slot's meters may read the module's output strip
        int numChannels = 2;
        // Never the same for two holders, even at one address: what a block found of a holder
        // holds only for that holder.
        const juce::uint64 serial = nextSerial();

        static juce::uint64 nextSerial() noexcept;
    };

    /** Holds effectLock over a live instance; empty when there is none or the calling thread is asked to stop first. */
    struct InstanceLock
    {
        explicit InstanceLock (PluginEffect& effect);
        ~InstanceLock();
        explicit operator bool() const noexcept { return owner != nullptr; }

        PluginEffect* owner = nullptr;

        JUCE_DECLARE_NON_COPYABLE (InstanceLock)
    };

    /** Message thread, under effectLock: publishes next and hands the old holder to deferred release. */
    void swapHolder (Holder::Ptr next);
    /** Lets the processor read the slot's play head, timed at the rate it was prepared at. */
    void attachPlayHead (juce::AudioProcessor& processor, double rate);
    void applyProxySetup (MidiParam& proxy, const juce::AudioProcessorParameter& parameter);
    int indexOfProxy (juce::ChangeBroadcaster* source) const;
    /** Any thread: proxy index is to take its hosted parameter's value on the next tick. */
    void markProxyBehind (int index) noexcept;
    bool isProxyBehind (int index) const noexcept;
    /** Message thread: the marked proxies take the values their hosted parameters have now. */
    void catchUpProxies();
    /** True when a report of the instance must wait for the timer: it comes from the audio thread or another non-message thread. */
    bool mustDeferReport() const noexcept;
    void timerCallback() override;

    static constexpr int maxWetChannels = 8;

    // What every block reads and writes of the node, together on neighbouring cache lines
    // rather than spread over the node with its parameters and buffers between them.
    // First, on one line: all that a settled slot's block reads of the node (runIfQuiet).
    // Counts every swap of the holder and every latency its instance reports; it starts at 1
    // and, sequentially consistent, is read before live (see swapHolder).
    alignas (64) std::atomic<juce::uint64> instanceChanges { 1 };
    // Audio thread: instanceChanges as the last block began, while that block ran quietInstance
    // in the block itself and left the strip idle (0: not), when the next block, with nothing
    // changed, runs the instance and nothing else of the slot's.
    juce::uint64 quietAtChanges = 0;
    juce::AudioPluginInstance* quietInstance = nullptr;
    InternalPlugin* quietNative = nullptr; // the same instance as a built-in module (null: hosted)
    // Audio thread: the mix and "Enabled" as formed at a count of parameter edits.
    juce::uint64 formedAtEdits = ~(juce::uint64) 0;
    // Audio thread: the block's channels and the latency passed to the dry side when the last
    // block ran its instance in the block itself, fully wet (see inBlockSerial).
    int inBlockChannels = 0, inBlockPassedLatency = 0;
    juce::MidiBuffer localMidi;
    // The next line: what the whole path reads.
    std::atomic<Holder*> live { nullptr }; // what the audio thread runs
    // Audio thread: the holder whose instance the last block ran in the block itself, fully
    // wet (0: none), and its latency then. Set by the whole path, which clears it first; the
    // next block takes the short way while all of it still holds.
    juce::uint64 inBlockSerial = 0;
    int inBlockLatency = 0;
    // instanceChanges as the block began (processSteps).
    juce::uint64 blockChanges = 0;
    std::atomic<int> pendingRampLength { 0 };            // 0: none
    std::atomic<float> rampValue { 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixRamp; // audio thread only, once prepared
    float formedMix = 0.0f;
    bool formedEnabled = false;
    int dryHistoryLength = 0; // of dryHistory, set with it

    // Off the lines above: other threads write what follows.
    alignas (64) juce::ValueTree storedState { "plugEffectNode" };
    SlotPlayHead playHeadAdapter;
    mutable juce::CriticalSection storedStateLock;

    // Hosted parameters changed off the message thread, one bit per index; any index past them sets the last flag.
    static constexpr int numTrackedProxies = 2048;
    std::array<std::atomic<juce::uint64>, numTrackedProxies / 64> proxiesBehind {};
    std::atomic<bool> untrackedProxiesBehind { false }, changePending { false };
    // How many of the first proxies stand for a parameter of the instance (the rest are left over).
    std::atomic<int> mirroredProxies { 0 };
    juce::AudioBuffer<float> wetBuffer;
    /** The slot's input, kept so the dry side of the mix waits for the plug-in's latency. */
    juce::AudioBuffer<float> dryHistory;
    int dryHistoryPosition = 0;
    /** Audio thread: writes the block's first two channels into the history and, when
        delayed, gives them back latency samples late. */
    void passThroughDryHistory (juce::AudioBuffer<float>& buffer, int n, int latency, bool delayed) noexcept;
    /** Audio thread: the slot's copy of the block's events, and what learned parameters take from them. */
    void takeMidi (const juce::MidiBuffer& midi) noexcept;
    /** Audio thread: process() for a block that may find anything changed. */
    const ChannelStripParams* processSteps (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                                            const ChannelStripParams* handedOn) noexcept;
    /** Audio thread: the block through every step that decides how the instance runs and mixes
        (stripUnchanged: what the strip said as the block began). */
    const ChannelStripParams* processWhole (Holder& h, juce::AudioBuffer<float>& buffer, int n, bool stripUnchanged,
                                            const ChannelStripParams* handedOn) noexcept;
    /** Audio thread, after a block ran in the block itself: sets quietAtChanges. */
    void noteWhetherQuiet (const Holder& h) noexcept;
    /** Audio thread: the instance works in the block itself, fully wet, and the strip measures its output. */
    const ChannelStripParams* runInBlock (Holder& h, juce::AudioBuffer<float>& buffer, int n, int passedLatency,
                                          const ChannelStripParams* handedOn) noexcept;

    MidiParam enabledParam { "enabled", { 0.0f, 1.0f } };
    MidiParam mixParam { "Mix", { 0.0f, 100.0f } };
    MidiParam liveParam { "Live", { 0.0f, 1.0f } };

    Holder::Ptr current; // guarded by effectLock
    juce::String identifier; // guarded by effectLock

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginEffect)
    JUCE_DECLARE_NON_COPYABLE (PluginEffect)
};

// Inline: the chain runs them for every slot in every block, and a settled slot's whole
// share of that is the checks below.
bool PluginEffect::runIfQuiet (juce::AudioBuffer<float>& buffer, juce::uint64 edits, bool inChainBlock) noexcept
{
    // The last block ran the instance in the block itself and left the slot nothing else to
    // do (a strip at unity that nothing reads), and nothing that decided so has moved: not
    // the instance or its latency (the count), nor the channels, parameters or displays.
    // Sequentially consistent: see swapHolder.
    if (instanceChanges.load() != quietAtChanges || ! localMidi.data.isEmpty() || buffer.getNumChannels() != inBlockChannels
        || edits != formedAtEdits || ! strip.displaysIdle() || strip.isRead())
        return false;

    if (inBlockPassedLatency > 0)
        passThroughDryHistory (buffer, buffer.getNumSamples(), inBlockPassedLatency, false);

    // The slot's strip measures nothing, so nothing after it may follow what the module took.
    if (inChainBlock && quietNative != nullptr)
        quietNative->processSlotBlock (buffer, localMidi);
    else
        quietInstance->processBlock (buffer, localMidi);

    return true;
}

const ChannelStripParams* PluginEffect::process (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                                                 const ChannelStripParams* handedOn) noexcept
{
    if (isSteadyBlock (buffer, midi) && runIfQuiet (buffer, ParameterEdits::count(), false))
        return nullptr;

    return processSteps (buffer, midi, handedOn);
}
