/*
 * Computes the one-pole gain for a crossover frequency and runs the low-pass, high-pass and
 * all-pass over blocks in place. Each section has its own gain and state, so their frequencies are
 * independent, and the state carries over from one block to the next until reset.
 */
#include "CrossoverBand.h"

#include <cmath>
#include <limits>

namespace
{
/** Zeroes denormal-range and non-finite state, so a bad block leaves no trace. */
inline float snapped (float v) noexcept
{
    const float a = std::abs (v);
    // A NaN fails both comparisons and infinity fails the second, so either becomes 0.
    return a > 1.0e-8f && a <= std::numeric_limits<float>::max() ? v : 0.0f;
}
} // namespace

float CrossoverBand::onePoleGain (double sampleRate, float frequency) noexcept
{
    if (sampleRate <= 0.0)
        return 0.0f;

    // Staying below half the rate keeps the tangent finite and positive. At a quarter of the rate
    // g is 1 and the result 0.5.
    const double f = juce::jlimit (1.0, 0.45 * sampleRate, (double) frequency);
    const double g = std::tan (juce::MathConstants<double>::pi * f / sampleRate);
    return (float) (g / (1.0 + g));
}

// Gains survive, so the frequencies need not be set again.
void CrossoverBand::reset() noexcept
{
    sections.low = {};
    sections.high = {};
    sections.all = {};
}

void CrossoverBand::snapState() noexcept
{
    for (auto* channels : { &sections.low, &sections.high })
        for (auto& stages : *channels)
            for (auto& v : stages)
                v = snapped (v);

    for (auto& v : sections.all)
        v = snapped (v);
}

void CrossoverBand::applyLowPass (float* const* channels, int numChannels, int n) noexcept
{
    const float G = sections.lowGain;

    for (int ch = 0; ch < juce::jmin (2, numChannels); ++ch)
    {
        float* x = channels[ch];
        auto& state = sections.low[(size_t) ch];
        // The loop works on local copies; the members change only once the snapped values are
        // stored.
        float s1 = state[0], s2 = state[1];

        for (int i = 0; i < n; ++i)
            x[i] = lowPassSample (x[i], G, s1, s2);

        state = { snapped (s1), snapped (s2) };
    }
}

void CrossoverBand::applyHighPass (float* const* channels, int numChannels, int n) noexcept
{
    const float G = sections.highGain;

    for (int ch = 0; ch < juce::jmin (2, numChannels); ++ch)
    {
        float* x = channels[ch];
        auto& state = sections.high[(size_t) ch];
        float s1 = state[0], s2 = state[1];

        for (int i = 0; i < n; ++i)
            x[i] = highPassSample (x[i], G, s1, s2);

        state = { snapped (s1), snapped (s2) };
    }
}

void CrossoverBand::applyAllPass (float* const* channels, int numChannels, int n) noexcept
{
    const float G = sections.allGain;

    for (int ch = 0; ch < juce::jmin (2, numChannels); ++ch)
    {
        float* x = channels[ch];
        // First-order, so one value per channel is enough. A constant input settles to itself,
        // while the highest frequencies come out inverted.
        float s = sections.all[(size_t) ch];

        for (int i = 0; i < n; ++i)
            x[i] = allPassSample (x[i], G, s);

        sections.all[(size_t) ch] = snapped (s);
    }
}
