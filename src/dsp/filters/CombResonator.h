#pragma once

#include "CombDelay.h"
#include "FilterTopology.h"

/**
    A feedback comb tuned by the cutoff knob: one pitch period of delay fed back
    through a one-pole low-pass ("Brightness") and a 20 Hz high-pass, with a
    driven input and a soft-clipped output. The mode has no audible effect.

    Knobs: 0 the pitch in Hz; 1 the feedback (Res 0.1..20 gives 0..0.999; in the
    gain set the boost's dB take its place); 2 the input drive, 10^((k - 50) / 50)
    for 0..100 % (0.1..10, unity at the default 50 %); 3 the brightness, whose
    0..100 % move the loop's damping cutoff from 20 Hz to 20 kHz.
*/
class CombResonator : public FilterTopology
{
public:
    CombResonator();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float input) noexcept override;
    void processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept override;
    void processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept override;
    void setParameters (float cutoff, float resonance, float drive, float order) noexcept override;
    void updateCoefficients() noexcept override {}
    float getMagnitudeForFrequency (float frequency, float rate) const noexcept override;
    void setTargetPitch (float frequencyHz) noexcept override;

    //==============================================================================
    float getPitch() const noexcept { return comb.getPitch(); }
    float getDelaySamples() const noexcept { return comb.getDelaySamples(); }
    float getFeedback() const noexcept { return feedback; }
    float getInputDrive() const noexcept { return inputDrive; }
    float getDampingCutoff() const noexcept { return dampingCutoff; }

private:
    /** processStereo() over a block, both models in the lanes of one vector. */
    [[gnu::noinline]] void processLanes (CombResonator& other, float* left, float* right, int numSamples) noexcept;

    struct RunReads;
    struct HeldReads;
    struct GlidingReads;

    /** The stereo pass of both models over a block, reading where `Reads` says for each sample. */
    template <typename Reads>
    void runLanes (CombResonator& other, float* left, float* right, int numSamples, const Reads& reads) noexcept;

    /** How this model's pitch glides through a run's held pitches and their delays, as
        setPitch() would move it, up to the first jump that would clear the line; returns the
        number of samples before it. */
    int glideThrough (const float* pitches, const float* delays, int numSamples, RunReads& reads) const noexcept;

    CombDelay comb;
    float feedback = 0.5f;
    float resonance = 0.707f;
    float inputDrive = 1.0f;
    float dampingCutoff = 20000.0f;
    float dampingCoefficient = 1.0f;
    float dampingDelay = 0.0f; // the one-pole's delay in samples, taken off the read
    float dampingState = 0.0f;
    // The knob values the drive and the damping were last derived from: a sweep of the
    // pitch leaves their exponentials and divisions alone.
    float driveKnob = std::numeric_limits<float>::quiet_NaN();
    float brightnessKnob = std::numeric_limits<float>::quiet_NaN();
    float resonanceKnob = std::numeric_limits<float>::quiet_NaN();
    float dampingRate = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CombResonator)
};
