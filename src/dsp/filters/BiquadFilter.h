#pragma once

#include "FilterMath.h"
#include "FilterTopology.h"

/**
    Up to eight identical second-order sections in series, designed with JUCE's
    audio-EQ formulas. The Slope knob gives a fractional section count, the last
    section blended in. In the shelf and peak modes the boost is spread evenly over
    the sections; in the others a makeup gain is, held so that a resonant cascade
    peaks at no more than +24 dB.

    Knobs: ordinary set Q and Gain (the makeup in dB), gain set Boost (dB) and Q.
    The sections share one normalised coefficient set, a member rewritten in place,
    so a knob change on the audio thread allocates nothing.
*/
class BiquadFilter : public FilterTopology
{
public:
    BiquadFilter();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float input) noexcept override;
    void setParameters (float cutoff, float resonance, float drive, float order) noexcept override;
    void updateCoefficients() noexcept override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const noexcept override;
    void processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept override;

    /** Takes the values `source`, a model of this class, worked out from the knobs it was just
        given, where setParameters() with those knobs would leave this model just so; otherwise
        gives false and changes nothing. */
    bool takeParametersFrom (BiquadFilter& source) noexcept;
    /** Whether takeParametersFrom (source) would take source's values. */
    bool canTakeParametersFrom (const BiquadFilter& source) const noexcept;

    float getQuality() const noexcept { return quality; }
    float getSectionCount() const noexcept { return sectionCount; }

    /** The boost (gain modes) or makeup (other modes) in dB the gain position gives. */
    float getGainDb() const noexcept;

private:
    /** What a section's design takes besides the rate and cutoff. */
    struct SectionGains
    {
        double boostFactor = 1.0; // A of the shelf and peak designs
        double makeupFactor = 1.0; // on the numerator
        double quality = 0.707;
        double inverseQuality = 1.0 / 0.707; // 1 / quality, which a sweep's low-pass designs share
    };

    SectionGains computeSectionGains() const noexcept;
    /** processSample() with a design and section count given: the sections' states are this model's. */
    /** Inline where it is called: a sweep runs it twice a sample, beside a design each. */
    [[gnu::always_inline]] inline float runSections (const std::array<double, 5>& designed, float sections, float input) noexcept;

    /** The section design at a rate: b0, b1, b2, a0, a1, a2, the makeup folded in. */
    std::array<double, 6> designSection (double rate, const SectionGains& gains) const noexcept;

    double sampleRate = 44100.0;
    // Transposed direct form II, second order, as JUCE's IIR filter runs it; written out
    // here so that the order is fixed and the coefficients sit beside the state.
    std::array<std::array<double, 2>, maxStages> sectionStates {};
    float cutoff = 1000.0f;
    float quality = 0.707f;
    float gainPosition = 0.5f;
    float sectionCount = 1.0f;
    bool coefficientsDirty = true;

    // b0, b1, b2, a1, a2 over a0.
    std::array<double, 5> coefficients { 1.0, 0.0, 0.0, 0.0, 0.0 };

    // The mode the section gains were worked out for, and whether a knob they follow moved since.
    int gainsMode = -1;
    bool gainsStale = true;
    SectionGains sectionGains;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BiquadFilter)
};
