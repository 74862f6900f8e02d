#pragma once

#include "FilterMath.h"
#include "FilterTopology.h"

/**
    Up to eight stages, each running two state-variable filters side by side on
    the same input: filter A at the cutoff and filter B at the cutoff mirrored on
    the Mel axis (20 Hz .. 20 kHz, 800 Hz at mid travel), so that moving the
    cutoff up moves filter B down. The shared part of MirrorSVF ("Mirror", the
    two outputs added) and SkewedMirror (the two crossfaded by the cutoff's
    place on the Mel axis).

    In the gain modes knob 1 is the boost in dB and knob 2 ("Shape") sets the
    quality. All eight stages run for every sample; stages beyond the slope pass
    their input through but keep their filters moving, so they come back without
    a jump.
*/
class MirrorCascade : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float input) noexcept override;
    /** Both channels in the lanes of one vector when the right model is another of the same
        class; each lane computes exactly what processSample() does for its own model. */
    void processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept override;
    void setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept override;
    void updateCoefficients() noexcept override;
    float getMagnitudeForFrequency (float frequency, float rate) const noexcept override;
    void setFilterMode (int mode) noexcept override;
    void processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept override;

    /** Takes the values `source`, a model of this class, worked out from the knobs it was just
        given, where setParameters() with those knobs would leave this model just so; otherwise
        gives false and changes nothing. */
    bool takeParametersFrom (const MirrorCascade& source) noexcept;

    //==============================================================================
    /** The frequency filter B runs at. */
    float getMirroredCutoff() const noexcept { return mirroredCutoff; }
    float getStageWeight (int stage) const noexcept { return stageWeight[(size_t) juce::jlimit (0, maxStages - 1, stage)]; }
    float getStageGain (int stage) const noexcept { return stageGain[(size_t) juce::jlimit (0, maxStages - 1, stage)]; }
    float getOutputGain() const noexcept { return outputGain; }
    float getStageValue() const noexcept { return stageValue; }

protected:
    MirrorCascade() = default;

    /** Filter A's and B's weights (input, LP, BP, HP and the three gain parts) are known;
        sets outputGain and the stage input's weight, and the shares of A and B. */
    virtual void updateLevelTerms (float melCutoff, float melLow, float melHigh, float stageGainValue) noexcept = 0;

    /** Whether the shelf modes take their quality scale from the Shape knob. */
    virtual bool shelvesUseQuality() const noexcept = 0;

    float getLargerInputWeight() const noexcept { return (float) juce::jmax (weightsA[inputWeight], weightsB[inputWeight]); }

    double sampleRate = 44100.0;
    std::array<double, maxStages> stateA1 {}, stateA2 {};
    std::array<double, maxStages> stateB1 {}, stateB2 {};
    std::array<float, maxStages> coefficientA {}, coefficientB {};
    std::array<double, numOutputWeights> weightsA {}, weightsB {};
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    float driveOrGain = 0.0f;
    float stageValue = 1.0f;
    std::array<float, maxStages> stageWeight {};
    float outputGain = 1.0f;
    float peakQ = 0.707f;

    // Level terms the models set: the stage output is
    // (outA * shareA + outB * shareB - notchTerm * in) * outputGain + in * stageInput.
    double stageInput = 0.0;
    float shareA = 1.0f, shareB = 1.0f;
    bool notchCorrection = false;

private:
    /** The stages' gains, dampings and weights from the knobs other than the cutoff. */
    void updateStructure() noexcept;

    /** The per-stage coefficients of the loop from the stages and the level terms. */
    void updateStageCoefficients() noexcept;

    float mirroredCutoff = 20000.0f;

    // The knobs the stage structure was last built from, and the Mel positions of 20 Hz and
    // of the top cutoff at the rate they were worked out for.
    struct StructureKey
    {
        float stageValue = -1.0f, resonance = 0.0f, driveOrGain = 0.0f, peakQ = 0.0f;
        int32_t mode = -1;
    };

    struct MelEnds
    {
        float rate = 0.0f, low = 0.0f, high = 1.0f;
    };

    StructureKey structureKey;
    MelEnds melEnds;

    // Per stage: y' = input * y + A's lp, bp, hp and B's lp, bp, hp each times its factor,
    // with the stage weight, output gain and shares folded in.
    struct StageCoefficients
    {
        double gA = 0.0, kA = 0.0, hA = 1.0, gB = 0.0, kB = 0.0, hB = 1.0;
        double input = 1.0, lowA = 0.0, bandA = 0.0, highA = 0.0, lowB = 0.0, bandB = 0.0, highB = 0.0;
    };

    std::array<StageCoefficients, maxStages> coefficients {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MirrorCascade)
};
