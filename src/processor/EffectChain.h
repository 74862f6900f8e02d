#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "parameters/ParameterEdits.h"

#include <atomic>
#include <memory>

/** The slot chain a top-level processor runs: what the processor itself calls of
    it. The hosting code implements it (EffectsHost) and defines the processor's
    members that make the chain and hand it out whole (createEffectsHost,
    getEffectsHost), so the processor's own files never include the hosting code.
    A change message tells the owning processor that the chain changed. */
class EffectChain : public juce::ChangeBroadcaster
{
public:
    ~EffectChain() override = default;

    virtual void prepareToPlay (double sampleRate, int blockSize) = 0;
    virtual void setPlayHead (juce::AudioPlayHead* playHead) = 0;
    /** Audio thread: the slots' macros take the block's MIDI. */
    virtual void updateParams (const juce::MidiBuffer& midi) = 0;
    /** Audio thread: the slots in order, then the chain's dry/wet. */
    virtual void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) = 0;
    /** Audio thread: true when processBlock would leave the block as it is: the last block
        found the chain fully wet with nothing loaded, no parameter has changed since and
        nothing is loaded now. A question, not a call: the owner's every block asks it. */
    bool passesUnchanged (const juce::AudioBuffer<float>& buffer) const noexcept
    {
        return passingAtEdits == ParameterEdits::count() && loadedSlots->load() == 0 && ! buffer.hasBeenCleared();
    }

    virtual bool isBusy() const = 0;
    /** Puts the plug-in into the first free slot; false when refused. */
    virtual bool loadIntoFreeSlot (const juce::PluginDescription& description) = 0;
    /** Unloads the effect of one slot (nothing for an empty or missing one). */
    virtual void unloadSlot (int slot) = 0;
    /** The effect name of the slot among the first four whose macro is parameter
        (the same object or the same id); empty when none is. */
    virtual juce::String findMacroEffectName (const juce::AudioProcessorParameter& parameter) = 0;

    /** Shared with the slots' nodes, which raise it before an instance goes live in a
        slot that had none and lower it once a slot's instance is gone. So it is never
        below the slots with a live instance: while it reads 0 the audio thread may pass
        the slots by. Shared, as a slot may outlive its chain. */
    using LoadedSlotCount = std::shared_ptr<std::atomic<int>>;
    const LoadedSlotCount& getLoadedSlotCount() const noexcept { return loadedSlots; }

protected:
    const LoadedSlotCount loadedSlots = std::make_shared<std::atomic<int>> (0);
    // Audio thread: the edit count at which the last block passed unchanged (else none).
    juce::uint64 passingAtEdits = ~(juce::uint64) 0;
};
