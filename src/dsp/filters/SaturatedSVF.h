#pragma once

#include "SaturatedCascade.h"

/**
    "Analog": a cascade of state-variable stages, each with a tanh inside its
    band-pass loop (solved by Newton's method) and soft-clipped integrators.
    Each stage's cutoff carries a fixed random detune of up to +-1.5 %, drawn
    per instance, so the left and right models of a holder differ slightly.
*/
class SaturatedSVF : public SaturatedCascade
{
public:
    SaturatedSVF();

    void reset() noexcept override;
    float processSample (float input) noexcept override;
    void processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept override;
    void updateCoefficients() noexcept override;
    void setFilterMode (int mode) noexcept override;

    float getDetune (int stage) const noexcept { return detune[(size_t) juce::jlimit (0, maxStages - 1, stage)]; }

protected:
    void setDrive (float drivePercent) noexcept override;
    float getStageQualityShare() const noexcept override;

private:
    std::array<float, maxStages> detune {};

    /** processStereo() with two stages in each vector of four lanes (AVX), for processors that have it. */
    void processStereoWide (SaturatedSVF& other, float* left, float* right, int numSamples) noexcept;

    /** processStereo() for a single stage. */
    void processStereoSingleStage (SaturatedSVF& other, float* left, float* right, int numSamples) noexcept;

    /** Flushes the resting stages' states of the models whose input is silent (bit 0 this, bit 1 other). */
    void flushRestingStages (SaturatedSVF& other, int silentInput) noexcept;

    // Per stage, refreshed by updateCoefficients(): k = 2R + g, k g, D / (1 + k g),
    // g / D, the root's share in the two clipper inputs (2 r - s1) 0.333333 and (2 g r + s2) 0.333333
    // and s1's in the second, and the output mix with the stage's blend folded in.
    struct StageCoefficients
    {
        double g = 0.0, k = 0.0, kg = 0.0, driveRoot = 1.0, gOverD = 0.0, bendTo1 = 0.0, bendTo2 = 0.0, s1To2 = 0.0;
        double input = 1.0, lowPass = 0.0, bandPass = 0.0, highPass = 0.0;
        // The same mix over y, s2 and the band-pass r (hp = y - s2 - k r, lp = g r + s2), so that
        // the next stage waits only on r: out = direct y + fromS2 s2 + fromR r.
        double direct = 1.0, fromS2 = 0.0, fromR = 0.0;
    };

    std::array<StageCoefficients, maxStages> coefficients {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaturatedSVF)
};
