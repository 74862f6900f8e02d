#pragma once

#include "BiquadCascade.h"

#include <array>

/** One band of a crossover tree. Its low-pass sits at the band's upper edge and
    its high-pass at its lower edge; both are second-order Linkwitz-Riley sections
    (two coincident first-order poles, Q 0.5), so a low-pass minus the high-pass at
    the same frequency is a first-order all-pass. Bands are split off one after
    another with alternating polarity, and the sum of the bands below an edge runs
    through that edge's all-pass: the bands add up to a flat magnitude.

    The sections are topology-preserving one-pole stages: well conditioned at low
    frequencies and high rates in single precision, and retunable every block
    without allocation. The two cascades serve owners that want a shaping filter per
    band. */
class CrossoverBand
{
public:
    CrossoverBand() = default;

    BiquadCascade& getCascadeA() noexcept { return cascadeA; }
    BiquadCascade& getCascadeB() noexcept { return cascadeB; }

    /** Frequencies are kept between 1 Hz and 0.45 x the rate. */
    void setLowPass (double sampleRate, float frequency) noexcept { lowGain = onePoleGain (sampleRate, frequency); }
    void setHighPass (double sampleRate, float frequency) noexcept { highGain = onePoleGain (sampleRate, frequency); }
    void setAllPass (double sampleRate, float frequency) noexcept { allGain = onePoleGain (sampleRate, frequency); }

    void reset() noexcept;

    /** In place on up to two channels. */
    void applyLowPass (float* const* channels, int numChannels, int n) noexcept;
    void applyHighPass (float* const* channels, int numChannels, int n) noexcept;
    void applyAllPass (float* const* channels, int numChannels, int n) noexcept;

    /** The one-pole stage gain g / (1 + g), g = tan (pi f / rate), with f kept as above. */
    static float onePoleGain (double sampleRate, float frequency) noexcept;

private:
    BiquadCascade cascadeA, cascadeB;
    float lowGain = 0.0f, highGain = 0.0f, allGain = 0.0f;
    std::array<std::array<float, 2>, 2> lowState {}, highState {};
    std::array<float, 2> allState {};
};
