#pragma once

#include "FilterMath.h"
#include "FilterTopology.h"

/**
    Up to eight blended state-variable stages whose damping path saturates (a tanh,
    solved by Newton's method) and whose inputs are driven and soft-clipped. The Slope
    knob sets a fractional stage count; the last stage is blended in. The resonance knob
    is also the gain in dB of the gain modes.
*/
class OberheimFilter : public FilterTopology
{
public:
    OberheimFilter();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float input) noexcept override;
    void processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept override;
    void setParameters (float cutoff, float resonance, float drive, float order) noexcept override;
    void updateCoefficients() noexcept override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const noexcept override;
    void setFilterMode (int mode) noexcept override;

    int getNumStages() const noexcept { return numStages; }
    float getStageBlend (int stage) const noexcept { return stageBlend[(size_t) juce::jlimit (0, maxStages - 1, stage)]; }

private:
    double sampleRate = 44100.0;
    std::array<double, maxStages> integrator1 {};
    std::array<double, maxStages> integrator2 {};
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    float driveGain = 1.0f;
    float stageValue = 1.0f;
    float gainDb = 0.0f;
    float coefficient = 0.0f;
    std::array<float, maxStages> stageInverseQ { 0.707f };
    std::array<float, maxStages> stageBlend {};

    // Derived once per change: stages that run, the output mix with the gain parts folded in.
    int numStages = 1;
    double inputMix = 0.0, lowPassMix = 1.0, bandPassMix = 0.0, highPassMix = 0.0;
    double outputGain = 1.0;

    // Per stage, refreshed by updateCoefficients(): R, kappa = R g / (g^2 + 1) and the
    // reciprocals the solve needs, and the output mix with the output gain and blend folded in.
    struct StageSolve
    {
        double r = 0.707, kappa = 0.0, inverseKappa = 0.0, linearRoot = 1.0, inverseG2p1 = 1.0, linearScale = 1.0;
        double input = 1.0, lowPass = 0.0, bandPass = 0.0, highPass = 0.0;

        // The solve's chain kept short: w = r s1 - kappa m0 + clipToW clip, u = rootToU (v - r s1),
        // and the stage's output input y + fromU u + fromS1 s1 + fromS2 s2.
        double clipToW = 0.0, rootToU = 0.0, fromU = 0.0, fromS1 = 0.0, fromS2 = 0.0;
    };

    std::array<StageSolve, maxStages> stageSolve {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OberheimFilter)
};
