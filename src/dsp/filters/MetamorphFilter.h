#pragma once

#include "FilterTopology.h"

#include <limits>

/**
    "Metamorph": up to eight state-variable stages in series (one per 12 dB of
    Slope, the last blended in), whose morph modes (9, 10, 11) move through
    their three responses with the cutoff's position on the Mel axis instead of
    a knob: a low-pass up to about 344 Hz, a high-pass from about 5.34 kHz in
    mode 9, and the morph model's mixes in between.

    Knobs: 0 the cutoff (and the morph); ordinary modes 1 the resonance, 2 the
    drive; gain modes 1 the boost in dB, 2 "Shape", the stages' damping
    0.707 - 0.004 x Shape (%) from flat to peaky.
*/
class MetamorphFilter : public FilterTopology
{
public:
    MetamorphFilter() = default;

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float input) noexcept override;
    void setParameters (float cutoff, float resonance, float drive, float order) noexcept override;
    void updateCoefficients() noexcept override;
    float getMagnitudeForFrequency (float frequency, float rate) const noexcept override;
    void setFilterMode (int mode) noexcept override;
    bool isMorphType() const noexcept override { return true; }
    void processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept override;

    /** Takes the values `source`, a model of this class, worked out from the knobs it was just
        given, where setParameters() with those knobs would leave this model just so; otherwise
        gives false and changes nothing. */
    bool takeParametersFrom (const MetamorphFilter& source) noexcept;

    //==============================================================================
    float getMorph() const noexcept { return morph; }
    float getStageBlend (int stage) const noexcept { return stageBlend[index (stage)]; }
    float getStageDamping (int stage) const noexcept { return stageDamping[index (stage)]; }

    /** The Mel position (0..1) of 20 + 19980 x i / 255 Hz for i = 0..255, built once. */
    static const std::array<float, 256>& getMelPositionTable();

private:
    static size_t index (int stage) noexcept { return (size_t) juce::jlimit (0, maxStages - 1, stage); }
    void updateMorphWeights() noexcept;

    double sampleRate = 44100.0;
    std::array<double, maxStages> integrator1 {};
    std::array<double, maxStages> integrator2 {};
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    float gainOrDrive = 0.0f;
    float stageValue = 0.0f;
    float morph = 0.0f;
    std::array<float, maxStages> stageBlend {};

    // Per stage, refreshed with the coefficients and the weights: k = 2R + g, 1 / (k g + 1),
    // and the output mix with the blend folded in, y' = in y + lp LP + bp BP + hp HP, written
    // over the stage's input and states (y' = direct y + fromS1 s1 + fromS2 s2): the next
    // stage then waits one multiply-add for its input instead of the whole stage. The states
    // move by the stage's v = y - s2 - k s1 alone: s1 += 2 g h v, s2 += 2 g s1 + 2 g^2 h v.
    struct StageMix
    {
        double k = 1.0, h = 1.0, direct = 1.0, fromS1 = 0.0, fromS2 = 0.0;
        double twoG = 0.0, vToS1 = 0.0, vToS2 = 0.0;
    };

    std::array<StageMix, maxStages> mix {};
    int32_t numStages = 1; // stages with a blend above 0; the rest pass their input on

    // The knobs the stage structure was last built from.
    struct StructureKey
    {
        float stageValue = -1.0f, resonance = 0.0f, gainOrDrive = 0.0f;
        int32_t mode = -1;
    };

    StructureKey structureKey;

    // The resonance, drive and slope knobs setParameters() last took, as given (NaN once the
    // mode or the rate has moved since): a new cutoff with these same knobs moves only the
    // morph and the cutoff's terms.
    float knobResonance = std::numeric_limits<float>::quiet_NaN(), knobDrive = knobResonance, knobOrder = knobResonance;

    /** The morph at a position 0..255 along the Mel table. */
    static float getMorphAt (float tablePosition) noexcept;
    static float getMorphAt (float tablePosition, const std::array<float, 256>& table) noexcept;

    /** setParameters() with the other knobs as they were; `g` is the warped cutoff. */
    void setCutoffOnly (float newCutoff, float tablePosition, float g, const std::array<float, 256>& table) noexcept;

    /** The running stages' mixes from the weights, the coefficients and the stage structure. */
    void updateStageMixes() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetamorphFilter)
};
