#pragma once

#include "CombDelay.h"
#include "FilterTopology.h"

/**
    "Metallic": a feedback comb whose loop runs through a state-variable filter.
    The pitch comes from "Tuning" (seven octaves, 32.7 Hz .. 4186 Hz), the loop
    filter's cutoff from knob 0, its response from the mode (the seven single
    modes), the feedback from "Tone" with a cubic taper, limited so that the
    loop stays stable.

    Knob 2 is the loop filter's quality ("Shape") in the ordinary modes. In the
    gain modes it is the boost in dB of the filter's gain part only; the loop
    then runs at Shape's default quality of 1.
*/
class AdvancedComb : public FilterTopology
{
public:
    AdvancedComb();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float input) noexcept override;
    void processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept override;
    void processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept override;
    void setParameters (float cutoff, float tone, float shapeOrBoost, float tuning) noexcept override;
    void updateCoefficients() noexcept override {}
    float getMagnitudeForFrequency (float frequency, float rate) const noexcept override;
    void setTargetPitch (float frequencyHz) noexcept override;
    void setFilterMode (int mode) noexcept override;

    //==============================================================================
    float getPitch() const noexcept { return comb.getPitch(); }
    float getFeedback() const noexcept { return feedback; }
    float getRawFeedback() const noexcept { return rawFeedback; }
    float getLoopDamping() const noexcept { return loopDamping; }
    float getBoostGain() const noexcept { return stageGain[0]; }

private:
    /** The loop filter's phase delay at the pitch, in samples. */
    void updateLoopDelay() noexcept;

    /** The per-sample constants of the loop filter from its coefficient, damping, gain and weights. */
    void updateLoopMix() noexcept;

    /** 1 / w and tan (w / 2) of the pitch's angular frequency w, when the pitch or rate moved. */
    void tunePitch() noexcept;

    /** The loop filter's low-pass, band-pass, high-pass and input weights with the boost in. */
    std::array<double, 4> getLoopWeights() const noexcept;

    /** True when setParameters() with this Shape and Tuning would leave everything but the
        loop coefficient and the feedback as it is. */
    bool holdsLoopKnobs (float shapeOrBoost, float tuning) const noexcept;

    /** True when the other model's loop values follow from the same cutoffs and tones as this one's. */
    bool sharesLoopValuesWith (const AdvancedComb& other) const noexcept;

    struct RunValues;
    template <bool shared>
    struct RunStretch;

    /** What setParameters() gives the loop for each sample's cutoff and tone, with the other knobs held. */
    void workOutRun (const float* cutoffs, const float* tones, int numSamples, RunValues& values) const noexcept;

    /** Takes the values of one sample of a run, as setParameters() would have left them. */
    void applyRunValues (const RunValues& values, int index) noexcept;

    /** The stereo pass of both models over a block, with the loop's per-sample values from `Values`. */
    template <typename Values>
    void runLanes (AdvancedComb& other, float* left, float* right, int numSamples, const Values& values) noexcept;

    CombDelay comb;
    float feedback = 0.5f;
    float rawFeedback = 0.5f;
    double integrator1 = 0.0, integrator2 = 0.0;
    float loopCoefficient = 0.0f;
    float loopDamping = 0.707f;
    float loopDelay = 0.0f;
    // 1 / w and tan (w / 2) of the pitch's angular frequency w, kept while the pitch stays.
    float tunedPitch = 0.0f;
    double tunedRate = 0.0, pitchPeriod = 0.0, pitchHalfTan = 0.0;

    // Refreshed when the knobs move: g + R, and with d = a - s2 - (g + R) s1 the states'
    // steps 2 g h d and 2 g s1 + 2 g^2 h d (h = 1 / ((g + R) g + 1)), and the output mix with
    // the gain part folded in, written over a, s1 and s2.
    double loopGR = 0.707, twoG = 0.0, dToS1 = 0.0, dToS2 = 0.0, mixDirect = 0.0, mixFromS1 = 0.0, mixFromS2 = 1.0;

    // The knob values the quality, gain and feedback bound and the pitch were derived from,
    // so that a cutoff sweep skips their exponentials and divisions.
    float shapeKnob = std::numeric_limits<float>::quiet_NaN();
    float tuningKnob = std::numeric_limits<float>::quiet_NaN();
    int32_t shapeMode = -1;
    float feedbackBound = 0.99f;
    float tuningPitch = 440.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdvancedComb)
};
