#include "CrossoverBand.h"

#include <cmath>
#include <limits>

namespace
{
/** Zeroes denormal-range and non-finite state, so a bad block leaves no trace. */
inline float snapped (float v) noexcept
{
    const float a = std::abs (v);
    return a > 1.0e-8f && a <= std::numeric_limits<float>::max() ? v : 0.0f;
}
} // namespace

float CrossoverBand::onePoleGain (double sampleRate, float frequency) noexcept
{
    if (sampleRate <= 0.0)
        return 0.0f;

    const double f = juce::jlimit (1.0, 0.45 * sampleRate, (double) frequency);
    const double g = std::tan (juce::MathConstants<double>::pi * f / sampleRate);
    return (float) (g / (1.0 + g));
}

void CrossoverBand::reset() noexcept
{
    lowState = {};
    highState = {};
    allState = {};
}

void CrossoverBand::applyLowPass (float* const* channels, int numChannels, int n) noexcept
{
    const float G = lowGain;

    for (int ch = 0; ch < juce::jmin (2, numChannels); ++ch)
    {
        float* x = channels[ch];
        float s1 = lowState[(size_t) ch][0], s2 = lowState[(size_t) ch][1];

        for (int i = 0; i < n; ++i)
        {
            const float v1 = (x[i] - s1) * G;
            const float y1 = v1 + s1;
            s1 = y1 + v1;
            const float v2 = (y1 - s2) * G;
            const float y2 = v2 + s2;
            s2 = y2 + v2;
            x[i] = y2;
        }

        lowState[(size_t) ch] = { snapped (s1), snapped (s2) };
    }
}

void CrossoverBand::applyHighPass (float* const* channels, int numChannels, int n) noexcept
{
    const float G = highGain;

    for (int ch = 0; ch < juce::jmin (2, numChannels); ++ch)
    {
        float* x = channels[ch];
        float s1 = highState[(size_t) ch][0], s2 = highState[(size_t) ch][1];

        for (int i = 0; i < n; ++i)
        {
            const float v1 = (x[i] - s1) * G;
            const float l1 = v1 + s1;
            s1 = l1 + v1;
            const float h1 = x[i] - l1;
            const float v2 = (h1 - s2) * G;
            const float l2 = v2 + s2;
            s2 = l2 + v2;
            x[i] = h1 - l2;
        }

        highState[(size_t) ch] = { snapped (s1), snapped (s2) };
    }
}

void CrossoverBand::applyAllPass (float* const* channels, int numChannels, int n) noexcept
{
    const float G = allGain;

    for (int ch = 0; ch < juce::jmin (2, numChannels); ++ch)
    {
        float* x = channels[ch];
        float s = allState[(size_t) ch];

        for (int i = 0; i < n; ++i)
        {
            const float v = (x[i] - s) * G;
            const float l = v + s;
            s = l + v;
            x[i] = 2.0f * l - x[i];
        }

        allState[(size_t) ch] = snapped (s);
    }
}
