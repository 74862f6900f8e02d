#pragma once

#include "SaturatedCascade.h"

/**
    "Warm": a cascade of linear state-variable stages, each driven into a biased
    soft clipper (the bias adds even harmonics) whose DC a slow tracker removes.
    Each stage is scaled back by the drive and the clipper's slope at the bias,
    so the drive changes the colour, not the level, of small signals.
    Deterministic: two instances at the same settings sound the same.
*/
class SaturatedStageSVF : public SaturatedCascade
{
public:
    SaturatedStageSVF();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float input) noexcept override;
    void processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept override;
    void processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept override;

    /** Takes the values `source`, a model of this class, worked out from the knobs it was just
        given, where setParameters() with those knobs would leave this model just so; otherwise
        gives false and changes nothing. */
    bool takeParametersFrom (const SaturatedStageSVF& source) noexcept;
    void updateCoefficients() noexcept override;
    void setFilterMode (int mode) noexcept override;

    double getClipBias() const noexcept { return clipBias; }

protected:
    void setDrive (float drivePercent) noexcept override;
    std::complex<float> getStageFollowerGain (float frequency, float rate) const noexcept override;

private:
    static constexpr double dcCoefficient = 0.0005;

    float inverseSampleRate = 1.0f / 44100.0f;
    float maxCutoff = 0.49f * 44100.0f;
    double clipBias = 0.05;
    double clipBiasOutput = FilterMath::softClip (0.05);
    std::array<double, maxStages> dcState {};
    double stageMakeUp = 1.0;
    float appliedDrive = std::numeric_limits<float>::quiet_NaN(); // the knob setDrive() last derived from

    // Per stage: g, k = 2R + g, h = 1 / (k g + 1); the clipper input's mix of lp, bp and hp
    // and its slope in the stage input, both with the drive folded in; the output's factor on
    // the clipper less the DC tracker (make-up and blend folded in), and on the input.
    struct StageCoefficients
    {
        double g = 0.0, k = 0.0, h = 1.0;
        double lowPass = 0.0, bandPass = 0.0, highPass = 0.0, slope = 0.0;
        double wet = 0.0, dry = 1.0;
        // The clipper input's part from the states, v = slope y + fromS1 s1 + fromS2 s2 + bias, and
        // the states moved by d = y - s2 - k s1 alone: s1 += 2 g h d, s2 += 2 g s1 + 2 g^2 h d.
        double fromS1 = 0.0, fromS2 = 0.0, twoG = 0.0, dToS1 = 0.0, dToS2 = 0.0;
    };

    std::array<StageCoefficients, maxStages> coefficients {};

    /** The terms of a stage that move with the cutoff, from its warped cutoff gd (a double or
        a vector of them), its damping, its mix and its drive-folded mix (c.lowPass ...). */
    template <typename Value>
    struct CutoffTerms
    {
        Value k, h, slope, fromS1, fromS2, twoG, dToS1, dToS2;
    };

    template <typename Value>
    CutoffTerms<Value> stageCutoffTerms (Value gd, float damping, const StageMix& mix, const StageCoefficients& c) const noexcept;

    void setStageCutoffTerms (StageCoefficients& c, const StageMix& mix, float g, float damping) const noexcept;
    void setCutoffOnly (float newCutoff, float g) noexcept;

    // The stage quality's factor from the resonance, and what it was worked out from.
    struct ScaleKey
    {
        float resonance = std::numeric_limits<float>::quiet_NaN(), inverseStages = 0.0f, scale = 1.0f;
    };

    ScaleKey scaleKey;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaturatedStageSVF)
};
