#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** One band of the graphic equaliser: a low-pass at its upper edge (stage 0, not in
    the last band) and a high-pass at its lower edge (stage 1, not in the first),
    per channel, and its gain along a linear ramp. New coefficients are written into
    the stages; their state stays.

    The stages run in double precision: the lowest edges sit a few thousandths of the
    rate up, where a single-precision biquad's rounding noise comes within 55-75 dB of
    the signal.

    Each stage has two poles and five numerator taps, fitted to the analogue
    second-order section: the bands sum with their phases, so the bilinear
    transform's squeeze of the upper octaves (1.3 dB apart at 15 kHz between 88.2
    and 192 kHz) would make the equaliser sound different at every rate. */
class GraphicEQBand
{
public:
    GraphicEQBand (bool withLowPass, bool withHighPass);

    /** Normalised coefficients b0 .. b4, a1, a2 of
        (b0 + b1 z^-1 + ... + b4 z^-4) / (1 + a1 z^-1 + a2 z^-2). */
    using Coefficients = std::array<double, 7>;

    /** The stage closest to the analogue low-pass (or high-pass) of frequency and q
        at sampleRate: in complex response, below 0.22 x the rate and 24 kHz. Edges
        far below the rate, where the bilinear transform is already exact, and edges
        above that range keep the bilinear design. */
    static Coefficients design (bool lowPass, double sampleRate, double frequency, double q);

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
        Coefficients c { 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0 };
        std::array<std::array<double, 4>, 2> state {}; // [channel][s1 .. s4]
    };

    std::array<Stage, 2> stages;
    bool hasLowPass, hasHighPass;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain { 0.0f };
};
