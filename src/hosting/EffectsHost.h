#pragma once

#include "PluginReferencer.h"
#include "processor/EffectChain.h"

#include "base/DeferredRelease.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class InternalPlugin;

/** The chain of effect slots of a top-level processor: feeds each block through
    the loaded slots in order and mixes the result with the input by "FX Mix"
    (faded by "FX Enable"); saves itself as "effectsChain"; reaches the hosted
    plug-ins' parameters through one flat index, 2000 + 50 × slot + p.

    The slot list holds twelve slots at most. Each change publishes a new
    immutable list through an atomic pointer; every version is kept until the
    chain goes, so any thread may walk the list it read without a lock. A
    removed slot is let go through DeferredRelease, once every audio thread has
    left the block it read the slot in.
*/
class EffectsHost : public EffectChain, public juce::ChangeListener, public ObjectWithParamArray
{
public:
    explicit EffectsHost (InternalPlugin* owner);
    ~EffectsHost() override;

    static constexpr int maxSlots = 12;
    static constexpr int hostedParamBase = 2000;
    static constexpr int hostedParamsPerSlot = 50;

    /** The mix panel of the chain (an editor part, defined with the editor). */
    class EffectsMixUI;

    //==============================================================================
    /** Appends an empty slot; false when the chain is full or the calling thread is being stopped. */
    bool addSlot();
    /** Message thread: unloads the last slot's plug-in and takes the slot out of the
        chain; the slot itself goes once no audio thread can still be using it.
        False when there is no slot (or the calling thread is being stopped). */
    bool removeLastSlot();
    /** Slot i, appending empty slots up to it; empty past the last possible slot. */
    PluginReferencer::Ptr getSlot (int index);
    int getNumSlots() const noexcept;
    PluginEffect* getEffect (int index) const;
    juce::AudioPluginInstance* getPluginInstance (int index) const;
    int indexOfEffect (const PluginEffect* effect) const;

    bool isBusy() const override;
    /** Puts the plug-in into the first free slot (appending one while there is room); false when refused. */
    bool loadIntoFreeSlot (const juce::PluginDescription& description) override;
    void unloadEffect (PluginEffect* effect);
    void unloadSlot (int slot) override { unloadEffect (getEffect (slot)); }
    juce::String findMacroEffectName (const juce::AudioProcessorParameter& parameter) override;

    void setName (const juce::String& newName);
    juce::String getName() const { return name.toString(); }
    void setTitle (const juce::String& newTitle) { title = newTitle; }
    juce::String getTitle() const { return title; }
    InternalPlugin* getOwner() const noexcept { return owner; }

    void prepareToPlay (double sampleRate, int blockSize) override;
    void setPlayHead (juce::AudioPlayHead* playHead) override;

    /** Audio thread: MIDI learn of the slots' macros. */
    void updateParams (const juce::MidiBuffer& midi) override;
    /** Audio thread: the slots in order, then the chain's dry/wet (the macros' MIDI is updateParams' job). */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    MidiParam* getParam (int index) override;
    juce::String getParamName (int index) override;

    void saveState (juce::ValueTree tree);
    void loadState (juce::ValueTree tree);

    /** The names of the chain's controls for its controls panel (the chain has none). */
    virtual juce::StringArray getControlNames() { return {}; }
    /** A new view of control index for the controls panel, or null (the chain has none). */
    virtual std::unique_ptr<juce::Component> createControlView (int /*controlIndex*/) { return nullptr; }
    /** A press on one of the chain's panels (the chain ignores it). */
    virtual void controlsClicked (const juce::MouseEvent&) {}

    /** Message thread: the editor parts of the chain, owned by the caller: the mix
        panel, the controls panel, then one row per slot in slot order. */
    virtual std::vector<std::unique_ptr<juce::Component>> createComponents();

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Off the audio thread: each built-in module's input strip may read the samples of the
        nearest module before it, which its slot hands on unchanged while fully wet (see
        PluginEffect::followModuleInput). wait: whether to wait for slots that are loading. */
    void followModuleInputs (bool wait);

    MidiParam& getMixParam() noexcept { return fxMix; }
    MidiParam& getEnableParam() noexcept { return fxEnable; }
    float getCurrentMix() const noexcept { return mixRamp.getCurrentValue(); }

    juce::Value name;
    juce::ValueTree uiState { "UIState" };

private:
    struct SlotList
    {
        int count = 0;
        std::array<PluginReferencer*, maxSlots> slots {};
        // The slots' nodes in the same order, so that a block reaches them without
        // going through each slot object.
        std::array<PluginEffect*, maxSlots> effects {};
    };

    const SlotList& currentSlots() const noexcept { return *published.load (std::memory_order_acquire); }
    /** Under slotLock: publishes the slots as they are now. */
    void publishSlots();

    MidiParam fxMix { "FX Mix", { 0.0f, 100.0f } };
    MidiParam fxEnable;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixRamp;
    // Audio thread: "Enabled" and the mix's target as formed at a count of parameter edits.
    juce::uint64 formedAtEdits = ~(juce::uint64) 0;
    float formedTarget = 0.0f;
    bool formedEnabled = false;
    juce::AudioBuffer<float> dryBuffer;
    InternalPlugin* const owner;
    juce::String title;
    juce::CriticalSection slotLock;
    juce::ReferenceCountedArray<PluginReferencer> slots; // owning, under slotLock
    std::vector<std::unique_ptr<const SlotList>> slotLists; // every published version
    std::atomic<const SlotList*> published { nullptr };
    AudioBlockCounter blockCounter;

    JUCE_DECLARE_WEAK_REFERENCEABLE (EffectsHost)
    JUCE_DECLARE_NON_COPYABLE (EffectsHost)
};
