#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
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
    towards 0 beyond; see softClipHeld(). In double precision in the per-sample loops, which
    keeps float conversions off their critical paths. */
template <typename T>
inline T softClip (T v) noexcept
{
    const auto v2 = v * v;
    return v * (v2 + T (27)) / (v2 * v2 + T (9) * v2 + T (27));
}

/** softClip() held at its peak beyond it, so that it never folds back. */
template <typename T>
inline T softClipHeld (T v) noexcept
{
    constexpr T peak = T (1.4933);
    return softClip (std::min (std::max (v, -peak), peak));
}

/** tanhApprox() below as a fraction p / q with q > 0 and |p| <= q, for callers that fold
    the division into one of their own. */
template <typename T>
inline void tanhApproxFraction (T x, T& p, T& q) noexcept
{
    const auto x2 = x * x;
    q = T (2027025) + x2 * (T (945945) + x2 * (T (51975) + x2 * T (630)));
    p = std::min (std::max (x * (T (2027025) + x2 * (T (270270) + x2 * (T (6930) + T (36) * x2))), -q), q);
}

/** tanh by a rational fit held to +-1, close to tanh for |x| up to about 5; far cheaper than tanhf. */
template <typename T>
inline T tanhApprox (T x) noexcept
{
    T p, q;
    tanhApproxFraction (x, p, q);
    return p / q;
}

/** True for an input sample quieter than -300 dB: silence as far as a filter's states go. */
inline bool isSilent (float x) noexcept
{
    return std::abs (x) < 1.0e-15f;
}

/** Sets states far below audibility (under about 1e-27 in float, 1e-46 in double) to exactly 0
    and moves the others by at most that. States that decay through a long silence would
    otherwise end up denormal, where every operation on them costs many times its normal
    time and a leak can hold them there for good. Called on silent input only. */
template <typename T, size_t n>
inline void flushTinyStates (std::array<T, n>& states) noexcept
{
    constexpr T floor = sizeof (T) == sizeof (float) ? T (1.0e-20) : T (1.0e-30);

    for (auto& v : states)
        v = (v + floor) - floor;
}

/** Quality of stage k (0-based) of an n-stage Butterworth cascade of second-order sections. */
inline float butterworthStageQ (int k, int n) noexcept
{
    return (float) (1.0 / (2.0 * std::cos ((2.0 * k + 1.0) * juce::MathConstants<double>::pi / (4.0 * n))));
}
} // namespace FilterMath
