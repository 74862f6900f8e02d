#pragma once

#include "AutoMod.h"

/** The envelope-follower modulator (type 2): follows the input level in dB, maps
    the window envMin..envMax dB onto 0..1, holds a falling level for "Hold" ms and
    smooths with one-pole attack and release. */
class EnvFollMod : public AutoMod
{
public:
    EnvFollMod();

    void process (ModState::Ptr state) override;
    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    /** Defined with the editor, in the user interface. */
    juce::Component* createUI() override;

    /** A level (linear) mapped through the dB window to 0..1. At or above a
        zero-width window it gives 1, below it 0; never NaN. */
    static float mapLevel (float x, float minDb, float maxDb) noexcept;

    /** One-pole coefficient for a time in ms at a rate; 1 (a jump) at 0.01 ms or less. */
    static float coefficientFor (float ms, double sampleRate) noexcept;

    std::atomic<float> envMin { -60.0f };
    std::atomic<float> envMax { 0.0f };

    // What the editor shows, published at the end of each displayed block (0 before any).
    std::atomic<float> lastInputLevel { 0.0f };
    std::atomic<float> lastOutput { 0.0f };
    std::atomic<float> lastMappedInput { 0.0f };

    MidiParam attackParam { "Attack", { 0.0f, 1.0f } };
    MidiParam releaseParam { "Release", { 0.0f, 1.0f } };
    MidiParam attackSlopeParam { "Attack Slope", { 0.0f, 1.0f } };
    MidiParam releaseSlopeParam { "Release Slope", { 0.0f, 1.0f } };
    MidiParam holdParam { "Hold", { 0.0f, 1.0f } };

private:
    /** What loadState() and saveState() keep, in their order. */
    std::array<MidiParam*, 7> getStoredParams() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollMod)
};
