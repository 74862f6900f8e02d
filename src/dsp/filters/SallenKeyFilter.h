#pragma once

#include "FilterMath.h"
#include "FilterTopology.h"

/**
    "Harsh": a two-pole Sallen-Key core whose positive feedback gain K rises with an
    envelope of the saturated input and is tamed by a soft clip of the feedback signal.

    It keeps its own mode and output weights: setFilterMode() leaves the base mode and
    weights alone. In the gain modes the "Boost" knob still sets the resonance and
    "Shape" the shelf or bell gain (1 + 9 x Shape / 100), as stored presets expect.
*/
class SallenKeyFilter : public FilterTopology
{
public:
    SallenKeyFilter();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float input) noexcept override;
    void processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept override;
    void setParameters (float cutoff, float resonance, float drive, float order) noexcept override;
    void updateCoefficients() noexcept override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const noexcept override;
    void setFilterMode (int mode) noexcept override;

    /** The small-signal feedback gain K = 3 - 1 / Q (1 .. 2.95). */
    double getFeedbackGain() const noexcept { return feedbackGain; }

    /** The K the last sample ran with: raised by the envelope, held by the clip and the bound. */
    double getLastLoopGain() const noexcept { return lastLoopGain; }

    /** The highest K the loop may reach at the current cutoff, (g^2 + 0.9) / g + 3. */
    double getLoopGainBound() const noexcept { return loopGainBound; }

    int getOwnMode() const noexcept { return mode; }

private:
    double sampleRate = 44100.0;
    double integrator1 = 0.0, integrator2 = 0.0;
    double feedbackGain = 0.0;
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    float driveGain = 1.0f;
    float saturation = 1.0f;
    double envelope = 0.0;
    std::array<double, numOutputWeights> modeWeights {};
    int32_t mode = FilterMode::lowPass;
    float coefficient = 0.0f;

    // Derived once per change: the output mix with the gain parts folded in, the leak and the bound on K.
    double inputMix = 0.0, lowPassMix = 0.0, bandPassMix = 0.0, highPassMix = 0.0;
    double leak = 1.0;
    double loopGainBound = 3.0;
    double bandScale = 1.0; // 1 / (2g + 1)
    double loopBase = 1.0; // 3g + 1 + g^2
    // Constants of the per-sample solve: g^2, 2g + 1, min (2.98, K), drive / 2, and the mix
    // over lp, in and bp (hp = in - bp - lp folded in).
    double gSquared = 0.0, stateWeight = 1.0, baseFeedback = 0.0, halfDrive = 0.5;
    double mixLowPass = 0.0, mixInput = 0.0, mixBandPass = 0.0;
    double lastLoopGain = 0.0;

    void updateMix() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SallenKeyFilter)
};
