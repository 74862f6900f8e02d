#pragma once

#include "FilterTopology.h"

/**
    Up to eight double-precision state-variable stages chained through their
    low-pass outputs and solved together with a global negative feedback from
    the last stage back to the input (Drive sets its amount). Each stage adds
    its mode output to the previous stage's, and a fractional stage count
    blends the outputs of two neighbouring counts.

    Knobs: Cutoff in Hz, Res as the quality of every stage, Drive 0..100 % as a
    linear drive of 0.5..20 (3.5 per percent, so it is at its top from about
    6 %), and the fourth knob as a stage count of 1..8 (every Slope knob value
    runs eight stages). The gain modes run one stage: Boost in dB sets its
    linear gain and Shape 0..100 % its quality (0.707..5.66).
*/
class UnifiedSVF : public FilterTopology
{
public:
    UnifiedSVF() = default;

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float input) noexcept override;
    void setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept override;
    void updateCoefficients() noexcept override;
    float getMagnitudeForFrequency (float frequency, float rate) const noexcept override;

    int getNumStages() const noexcept { return numStages; }
    float getStages() const noexcept { return stages; }
    float getFeedback() const noexcept { return feedback; }
    float getGain() const noexcept { return drive; }

    /** Descriptor units to the model's own controls. */
    static float driveForPercent (float percent) noexcept;
    static float gainForBoost (float boostDb) noexcept;
    static float resonanceForShape (float percent) noexcept;
    static float stagesForSlope (float order) noexcept;

private:
    template <int mode>
    double processStages (double x) noexcept;

    double sampleRate = 44100.0;
    std::array<double, maxStages> s1 {};
    std::array<double, maxStages> s2 {};
    int samplesUntilTinyCheck = 0; // until states far below hearing are next stopped at 0
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    float drive = 1.0f;
    float stages = 1.0f;
    float g = 0.0f;
    float k = 0.707f;
    float feedback = 0.0f;

    // Derived per coefficient update, read per sample.
    int numStages = 1;
    int wholeStages = 1;
    double stageFraction = 0.0;
    double coefG = 0.0; // g
    double coefDamping = 0.0; // 2k + g: what a stage's first state is weighed with
    double invE0 = 1.0; // 1 / (1 + (2k + g) g)
    double chainE = 0.0; // g^2 / (1 + (2k + g) g): how a stage's high-pass follows the one before
    double invLoopE0 = 1.0; // 1 / the first stage's denominator with the loop folded in
    double bandGain = 0.0; // what the shelves and the peak add of their band

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnifiedSVF)
};
