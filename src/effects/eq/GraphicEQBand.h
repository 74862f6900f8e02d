#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

/** One band of the graphic equaliser: a low-pass at its upper edge (stage 0, not in
    the last band) and a high-pass at its lower edge (stage 1, not in the first),
    per channel, and its gain along a linear ramp. The filters and their coefficient
    objects exist from construction; new coefficients are written into them. */
class GraphicEQBand
{
public:
    GraphicEQBand (bool withLowPass, bool withHighPass);

    /** Normalised biquad coefficients b0, b1, b2, a1, a2. */
    using Coefficients = std::array<float, 5>;

    bool hasStage (int stage) const noexcept { return stage == 0 ? hasLowPass : hasHighPass; }
    /** Writes coefficients into both channels' filters of a stage; their state stays. */
    void setStageCoefficients (int stage, const Coefficients& c) noexcept;
    void reset() noexcept;

    /** Runs the stages the band has on one channel's samples in place. */
    void filter (int channel, float* samples, int n) noexcept;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& getGain() noexcept { return gain; }

private:
    using Filter = juce::dsp::IIR::Filter<float>;

    std::array<std::array<Filter, 2>, 2> filters; // [stage][channel]
    bool hasLowPass, hasHighPass;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain { 0.0f };
};
