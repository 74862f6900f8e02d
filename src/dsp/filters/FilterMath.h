#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

/** Small pure helpers shared by the filter models. */
namespace FilterMath
{
/** 10^x through exp2, which is cheaper than powf in the coefficient updates. */
inline float pow10 (float x) noexcept
{
    return std::exp2 (3.321928f * x);
}

/** Rational stand-in for tan (pi x) with x = frequency / sample rate, valid below 0.5. */
inline float warp (float x) noexcept
{
    const auto x2 = x * x;
    return (1.0f - 0.721125f * x2) * juce::MathConstants<float>::pi * x / (1.0f - 4.0f * x2);
}

/** warp() of a frequency drawn in a response at `rate`, held to 20 Hz .. just below half the rate. */
inline float warpForResponse (float frequency, float rate) noexcept
{
    return warp (juce::jmin (juce::jmax (frequency, 20.0f), 0.499f * rate) / rate);
}

/** Soft clipper with unit slope at 0. It peaks (about 0.84) at |v| = 1.4933 and falls back
    towards 0 beyond; see softClipHeld(). */
inline float softClip (float v) noexcept
{
    const auto v2 = v * v;
    return v * (v2 + 27.0f) / (v2 * v2 + 9.0f * v2 + 27.0f);
}

/** softClip() held at its peak beyond it, so that it never folds back. */
inline float softClipHeld (float v) noexcept
{
    constexpr float peak = 1.4933f;
    return softClip (juce::jlimit (-peak, peak, v));
}

/** tanh by a rational fit held to +-1, close to tanh for |x| up to about 5; far cheaper than tanhf. */
inline float tanhApprox (float x) noexcept
{
    const auto x2 = x * x;
    const auto t = x * (2027025.0f + x2 * (270270.0f + x2 * (6930.0f + 36.0f * x2))) / (2027025.0f + x2 * (945945.0f + x2 * (51975.0f + x2 * 630.0f)));
    return juce::jlimit (-1.0f, 1.0f, t);
}

/** Quality of stage k (0-based) of an n-stage Butterworth cascade of second-order sections. */
inline float butterworthStageQ (int k, int n) noexcept
{
    return (float) (1.0 / (2.0 * std::cos ((2.0 * k + 1.0) * juce::MathConstants<double>::pi / (4.0 * n))));
}
} // namespace FilterMath
