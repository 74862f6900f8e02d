#pragma once

#include "AutoMod.h"
#include "WaveGenerator.h"

/** The LFO modulator (type 1): its own oscillator run at "Freq" (Hz, or measures of
    the transport), scaled by "Amp", shifted by "Phase" and skewed by "Skew",
    bipolar or unipolar by "Range". With "Sync" on, each block's phase follows the
    transport's position; otherwise the phase runs on in the ModState. */
class WaveGenMod : public AutoMod
{
public:
    WaveGenMod();

    void process (ModState::Ptr state) override;
    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    /** Defined with the editor, in the user interface. */
    juce::Component* createUI() override;

    /** Message or loader thread: gives "Freq" units "Hz" unless it counts measures,
        and hands the generator its increment. */
    void updateFrequency();

    /** Message thread: hands the generator the level, skew and increment of the
        parameters as they stand, as each block does, so its picture follows them
        also while no audio runs. */
    void followParameters();

    /** The rate in Hz now, from "Freq" and the transport. */
    double getFrequencyHz() const noexcept;

    std::shared_ptr<WaveGenerator> generator;
    MidiParam freqParam { "Freq", { 0.0f, 1.0f } };
    MidiParam ampParam { "Amp", { 0.0f, 1.0f } };
    MidiParam offsetParam { "Offset", { 0.0f, 1.0f } };
    MidiParam phaseParam { "Phase", { 0.0f, 1.0f } };
    MidiParam skewParam { "Skew", { 0.0f, 1.0f } };

    /** Set by the owner while nothing reads this LFO's block but its last value: what it
        drives is not heard, or takes one value a block. A block then forms only that value,
        and the phase moves on by the block's length in one step. */
    std::atomic<bool> onlyLastValueRead { false };

private:
    /** The generator's level and skew from "Amp" and "Skew"; any thread. */
    void setShapeFromParameters() noexcept;
    /** What loadState() and saveState() keep, in their order. */
    std::array<MidiParam*, 7> getStoredParams() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenMod)
};
