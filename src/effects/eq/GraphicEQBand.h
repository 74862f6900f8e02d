#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** One band of the graphic equaliser: a low-pass at its upper edge (stage 0, not in
    the last band) and a high-pass at its lower edge (stage 1, not in the first),
    per channel, and its gain along a linear ramp. New coefficients are written into
    the stages; their state stays.

    The stages run in double precision: the lowest edges sit a few thousandths of the
    rate up, where a single-precision biquad's rounding noise comes within 55-75 dB of
    the signal. */
class GraphicEQBand
{
public:
    GraphicEQBand (bool withLowPass, bool withHighPass);

    /** Normalised biquad coefficients b0, b1, b2, a1, a2. */
    using Coefficients = std::array<double, 5>;

    bool hasStage (int stage) const noexcept { return stage == 0 ? hasLowPass : hasHighPass; }
    /** Writes coefficients into both channels' filters of a stage; their state stays. */
    void setStageCoefficients (int stage, const Coefficients& c) noexcept;
    void reset() noexcept;

    /** Runs the stages the band has on one channel's samples in place. */
    void filter (int channel, float* samples, int n) noexcept;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& getGain() noexcept { return gain; }

private:
    /** A transposed direct-form II section. */
    struct Stage
    {
        Coefficients c { 1.0, 0.0, 0.0, 0.0, 0.0 };
        std::array<std::array<double, 2>, 2> state {}; // [channel][s1, s2]
    };

    std::array<Stage, 2> stages;
    bool hasLowPass, hasHighPass;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain { 0.0f };
};
