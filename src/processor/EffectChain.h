#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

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

    virtual bool isBusy() const = 0;
    /** Puts the plug-in into the first free slot; false when refused. */
    virtual bool loadIntoFreeSlot (const juce::PluginDescription& description) = 0;
    /** Unloads the effect of one slot (nothing for an empty or missing one). */
    virtual void unloadSlot (int slot) = 0;
    /** The effect name of the slot among the first four whose macro is parameter
        (the same object or the same id); empty when none is. */
    virtual juce::String findMacroEffectName (const juce::AudioProcessorParameter& parameter) = 0;
};
