#pragma once

#include "AutoMod.h"

/** The ADSR modulator (type 3), which doubles as the plain envelope of several
    effects. As a modulator it starts when the block's input level rises above
    triggerLevel and releases when it falls below it. As an envelope, effects
    drive it with startEnvelope(), releaseEnvelope(), advance() and applyToBuffer().

    Stage times come from "Attack", "Decay" and "Release" in ms or, tempo-synced,
    in measures; each stage's curve bends by its slope parameter (0.5 = straight).

    The envelope interface runs the envelope's own state, or the state last handed
    over with setModState(); process() runs whichever state the modulator list gives.
*/
class ADSRMod : public AutoMod, public juce::ChangeListener
{
public:
    ADSRMod();
    ~ADSRMod() override;

    void setModState (ModState::Ptr state, bool retrigger) override;
    void trigger (bool retrigger) override;
    void process (ModState::Ptr state) override;
    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    /** Defined with the editor, in the user interface. */
    juce::Component* createUI() override;

    //==============================================================================
    /** Ignored unless positive. */
    void setSampleRate (int newRate);
    /** Derives the stage times and the sustain level from the parameters and the transport. */
    void updateTimes() noexcept;

    /** Enters the attack: from 0 with restart, else from the current level. Null means the envelope's state. */
    void startEnvelope (bool restart, ModState* state = nullptr) noexcept;
    /** With tail, releases from the current level; without, drops to idle at 0. */
    void releaseEnvelope (bool tail) noexcept;
    /** Runs the envelope by a number of samples and returns its level. */
    float advance (int numSamples) noexcept;
    class SampleSteps;
    /** Multiplies every channel the buffer has by the envelope, sample by sample. */
    void applyToBuffer (juce::AudioBuffer<float>& buffer) noexcept;
    bool isActive() const noexcept;
    /** True while the envelope runs its release stage. */
    bool isReleasing() const noexcept;

    /** The level of the state's current stage at its stage time. */
    float stageLevel (const ModState& state) const noexcept;
    /** The attack time at which the attack curve reaches the state's last output value. */
    float timeForLevel (const ModState& state) const noexcept;
    /** The attack curve at a time in ms. */
    float attackLevelAt (float ms) const noexcept;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    //==============================================================================
    std::atomic<float> attackMs { 1000.0f };
    std::atomic<float> decayMs { 1000.0f };
    std::atomic<float> releaseMs { 1000.0f };
    std::atomic<float> lastInputLevel { 0.0f };
    /** The displayed state's stage (0 idle, 1 attack, 2 decay, 3 sustain, 4 release) and
        ms in it, published at the end of each block. */
    std::atomic<int> lastStage { 0 };
    std::atomic<float> lastStageTime { 0.0f };
    std::atomic<float> triggerLevel { 0.5f };
    std::atomic<float> sustainLevel { 0.5f };
    std::atomic<float> sampleRate { 44100.0f };
    bool hasDecayStage = true;

    MidiParam attackParam { "Attack", { 0.0f, 1.0f } };
    MidiParam decayParam { "Decay", { 0.0f, 1.0f } };
    MidiParam sustainParam { "Sustain", { 0.0f, 1.0f } };
    MidiParam releaseParam { "Release", { 0.0f, 1.0f } };
    MidiParam attackSlopeParam { "Attack Slope", { 0.0f, 1.0f } };
    MidiParam decaySlopeParam { "Decay Slope", { 0.0f, 1.0f } };
    MidiParam releaseSlopeParam { "Release Slope", { 0.0f, 1.0f } };

private:
    ModState& envelopeState() const noexcept { return *drivenState.load(); }
    float advanceState (ModState& state, int numSamples) noexcept;
    void publishStage (const ModState& state) noexcept;
    void refreshSustainUnits();
    std::array<MidiParam*, 7> getEnvelopeParams() noexcept;
    /** What loadState() and saveState() keep, in their order. */
    std::array<MidiParam*, 9> getStoredParams() noexcept;

    /** The derived times and slopes, read once per block. */
    struct Shape
    {
        float attack, decay, release, sustain, attackSlope, decaySlope, releaseSlope;
    };

    Shape currentShape() const noexcept;
    float stepState (ModState& state, const Shape& shape, float ms) const noexcept;
    void publish (ModState& state) noexcept;
    static float levelOf (const ModState& state, const Shape& shape) noexcept;
    static bool transition (ModState& state, const Shape& shape, bool hasDecay) noexcept;

    enum SustainUnits
    {
        percentUnits,
        decibelUnits,
        plainUnits
    };

    ModState::Ptr ownEnvelope;
    ModState::Ptr handedState; // keeps a state given by setModState alive
    std::atomic<ModState*> drivenState { nullptr };
    std::atomic<int> sustainUnits { percentUnits };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSRMod)
};

/** The envelope run sample by sample through one block, as advance (1) runs it, but with
    the stage times and slopes read once and the stage and display value published once,
    when the block ends: per sample, those were most of an effect's work. Start and
    release the envelope between steps as usual. */
class ADSRMod::SampleSteps
{
public:
    explicit SampleSteps (ADSRMod& envelopeToRun) noexcept;
    ~SampleSteps();

    /** The envelope run on one sample at a time for count samples, each one's level into
        levels. Start or release it only between runs. */
    void next (float* levels, int count) noexcept;

private:
    ADSRMod& envelope;
    const Shape shape;
    const float msPerSample;

    JUCE_DECLARE_NON_COPYABLE (SampleSteps)
};
