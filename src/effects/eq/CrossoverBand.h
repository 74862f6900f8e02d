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
    void setLowPass (double sampleRate, float frequency) noexcept { sections.lowGain = onePoleGain (sampleRate, frequency); }
    void setHighPass (double sampleRate, float frequency) noexcept { sections.highGain = onePoleGain (sampleRate, frequency); }
    void setAllPass (double sampleRate, float frequency) noexcept { sections.allGain = onePoleGain (sampleRate, frequency); }

    void reset() noexcept;

    /** In place on up to two channels. */
    void applyLowPass (float* const* channels, int numChannels, int n) noexcept;
    void applyHighPass (float* const* channels, int numChannels, int n) noexcept;
    void applyAllPass (float* const* channels, int numChannels, int n) noexcept;

    /** The one-pole stage gain g / (1 + g), g = tan (pi f / rate), with f kept as above. */
    static float onePoleGain (double sampleRate, float frequency) noexcept;

    /** One sample through each section on state the caller holds, so that a loop running
        several sections at once computes exactly what the block calls above do. T is
        float or a vector of floats (one lane per channel). */
    template <typename T>
    static T lowPassSample (T x, T G, T& s1, T& s2) noexcept
    {
        const T v1 = (x - s1) * G;
        const T y1 = v1 + s1;
        s1 = y1 + v1;
        const T v2 = (y1 - s2) * G;
        const T y2 = v2 + s2;
        s2 = y2 + v2;
        return y2;
    }

    template <typename T>
    static T highPassSample (T x, T G, T& s1, T& s2) noexcept
    {
        const T v1 = (x - s1) * G;
        const T l1 = v1 + s1;
        s1 = l1 + v1;
        const T h1 = x - l1;
        const T v2 = (h1 - s2) * G;
        const T l2 = v2 + s2;
        s2 = l2 + v2;
        return h1 - l2;
    }

    template <typename T>
    static T allPassSample (T x, T G, T& s) noexcept
    {
        const T v = (x - s) * G;
        const T l = v + s;
        s = l + v;
        return l + l - x; // 2 l exactly
    }

    /** The gains and per-channel state of the three sections, for loops that run several
        bands at once (CrossoverEqualiser); snapState() after such a run. */
    struct Sections
    {
        float lowGain = 0.0f, highGain = 0.0f, allGain = 0.0f;
        std::array<std::array<float, 2>, 2> low {}, high {}; // [channel][stage]
        std::array<float, 2> all {};
    };

    Sections& getSections() noexcept { return sections; }
    /** Zeroes denormal-range and non-finite state, as each block call does at its end. */
    void snapState() noexcept;

private:
    BiquadCascade cascadeA, cascadeB;
    Sections sections;
};
