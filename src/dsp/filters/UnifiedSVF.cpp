#include "UnifiedSVF.h"

#include "FilterMath.h"

#include <complex>

namespace
{
constexpr double stateLimit = 1.0e8;

/** Non-finite states restart at 0; huge ones are bent softly towards the limit. */
inline double guardState (double v) noexcept
{
    if (! std::isfinite (v))
        return 0.0;

    if (std::abs (v) > stateLimit)
        return stateLimit * (double) FilterMath::softClip ((float) (v / stateLimit));

    return v;
}

/** What a stage adds: `previous` is the mode output of the stage before (the input for
    the first); the peak adds its band-pass at unity peak, so Boost is the gain at the cutoff. */
template <typename T>
inline T modeOutput (int mode, T previous, T hp, T bp, T lp, T gainMinusOne, double damping) noexcept
{
    switch (mode)
    {
        case FilterMode::highPass:
            return hp;
        case FilterMode::bandPass:
            return bp;
        case FilterMode::notch:
            return lp + hp;
        case FilterMode::lowShelf:
            return previous + lp * gainMinusOne;
        case FilterMode::highShelf:
            return previous + hp * gainMinusOne;
        case FilterMode::peak:
            return previous + bp * (damping * gainMinusOne);
        default:
            return lp;
    }
}
} // namespace

//==============================================================================
float UnifiedSVF::driveForPercent (float percent) noexcept
{
    return juce::jlimit (0.1f, 20.0f, 0.5f + 0.195f * percent);
}

float UnifiedSVF::gainForBoost (float boostDb) noexcept
{
    return juce::Decibels::decibelsToGain (juce::jlimit (-24.0f, 24.0f, boostDb), -1000.0f);
}

float UnifiedSVF::resonanceForShape (float percent) noexcept
{
    return 0.707f * std::exp2 (3.0f * juce::jlimit (0.0f, 100.0f, percent) * 0.01f);
}

float UnifiedSVF::stagesForSlope (float slopeDb) noexcept
{
    return juce::jlimit (1.0f, (float) maxStages, slopeDb / 12.0f);
}

//==============================================================================
void UnifiedSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    reset();
}

void UnifiedSVF::reset() noexcept
{
    s1.fill (0.0);
    s2.fill (0.0);
}

void UnifiedSVF::setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept
{
    cutoff = newCutoff;
    knobResonance = newResonance;
    knobDrive = newDrive;
    knobOrder = newOrder;
    mapKnobs();
    updateCoefficients();
}

void UnifiedSVF::setFilterMode (int mode) noexcept
{
    // The meaning of knobs 1 and 2 depends on the mode.
    filterMode = mode;
    mapKnobs();
    updateCoefficients();
}

void UnifiedSVF::mapKnobs() noexcept
{
    if (FilterMode::isGainMode (filterMode))
    {
        // Every stage adds its own shelf or peak to the one before, so more than one
        // stage would multiply the boost (and turn a deep cut into a boost).
        drive = gainForBoost (knobResonance);
        resonance = resonanceForShape (knobDrive);
        stages = 1.0f;
    }
    else
    {
        resonance = knobResonance;
        drive = driveForPercent (knobDrive);
        stages = stagesForSlope (knobOrder);
    }
}

void UnifiedSVF::updateCoefficients() noexcept
{
    if (sampleRate <= 0.0)
        return;

    const auto rate = (float) sampleRate;
    const auto fc = juce::jmin (juce::jmax (cutoff, 20.0f), 0.48f * rate);
    g = juce::jmin (FilterMath::warp (fc / rate), 0.97f);

    numStages = juce::jlimit (1, maxStages, (int) std::ceil (stages));
    wholeStages = juce::jmin ((int) stages, numStages);
    stageFraction = stages - (float) wholeStages;

    // Each stage carries the n-th root of the cascade's quality.
    const auto stageResonance = resonance > 0.0f ? std::pow (resonance, 1.0f / (float) numStages) : 0.0f;
    const auto e = stageResonance > 0.01f ? 1.0f / (2.0f * stageResonance) : 1.0f;
    const auto c = numStages >= 2 ? 1.0f / std::sqrt (std::exp2 (1.0f / (float) numStages) - 1.0f) : 1.0f;
    k = juce::jmax ((1.0f / (juce::square (stageResonance / 0.707f) + 1.0f) * (c - 1.0f) + 1.0f) * juce::jmax (0.05f, e), 0.05f);

    // Keep the loop gain below 0.9 at the stages' resonance peak, so the loop never runs away.
    const auto stagePeak = k < 0.70710678f ? 1.0f / (2.0f * k * std::sqrt (1.0f - k * k)) : 1.0f;
    const auto loopLimit = 0.9f / std::pow (stagePeak, (float) numStages);
    feedback = juce::jmin (1.0f - 1.0f / (drive * drive + 1.0f), 0.995f, loopLimit);
}

float UnifiedSVF::processSample (float input) noexcept
{
    const auto x = (double) input;
    const auto gd = (double) g;
    const auto damping = 2.0 * (double) k + gd;
    const auto e0 = 1.0 + damping * gd;
    const auto gainMinusOne = (double) drive - 1.0;
    const auto n = (size_t) numStages;

    std::array<double, maxStages> hp {};

    if (n == 1)
    {
        hp[0] = (x - s2[0] - damping * s1[0]) / e0;
    }
    else
    {
        // Each stage's high-pass is an affine function of the first one's; solve the
        // loop through the last stage's low-pass for the first high-pass exactly.
        std::array<double, maxStages> offset {};
        const auto e = gd * gd / e0;
        auto slope = 1.0;

        for (size_t i = 1; i < n; ++i)
        {
            const auto previousLowPass = gd * s1[i - 1] + s2[i - 1];
            offset[i] = (previousLowPass - s2[i] - damping * s1[i]) / e0;
            slope *= e;
        }

        auto lastOffset = 0.0;

        for (size_t i = 1; i < n; ++i)
            lastOffset = lastOffset * e + offset[i];

        const auto fb = (double) feedback;
        const auto lastLowPassOffset = gd * gd * lastOffset + gd * s1[n - 1] + s2[n - 1];
        hp[0] = (x - fb * lastLowPassOffset - s2[0] - damping * s1[0]) / (e0 + fb * gd * gd * slope);

        for (size_t i = 1; i < n; ++i)
            hp[i] = hp[i - 1] * e + offset[i];
    }

    std::array<double, maxStages + 1> outputs {};
    outputs[0] = x;

    for (size_t i = 0; i < n; ++i)
    {
        const auto bp = s1[i] + gd * hp[i];
        s1[i] = guardState (2.0 * bp - s1[i]);
        const auto lp = s2[i] + gd * bp;
        s2[i] = guardState ((2.0 * lp - s2[i]) * 0.999999);

        outputs[i + 1] = modeOutput (filterMode, outputs[i], hp[i], bp, lp, gainMinusOne, 2.0 * (double) k);
    }

    for (auto i = n; i < (size_t) maxStages; ++i)
        s1[i] = s2[i] = 0.0;

    const auto p = (size_t) wholeStages;
    const auto fr = (double) stageFraction;
    const auto y = (float) ((1.0 - fr) * outputs[p] + fr * outputs[juce::jmin (n, p + 1)]);

    return std::isfinite (y) ? y : 0.0f;
}

float UnifiedSVF::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;

    // The exact response of the structure above: the stages are bilinear images of
    // s^2 + 2ks + 1 and the loop is solved without delay, so s = j tan (pi f / rate) / g.
    using Complex = std::complex<double>;

    const auto fc = juce::jmin (juce::jmax (cutoff, 20.0f), 0.48f * rate);
    const auto gr = (double) juce::jmin (FilterMath::warp (fc / rate), 0.97f);
    const auto f = juce::jlimit (0.0, 0.4999 * rate, (double) frequency);
    const Complex s (0.0, std::tan (juce::MathConstants<double>::pi * f / rate) / gr);

    const auto den = s * s + 2.0 * (double) k * s + 1.0;
    const auto lp = 1.0 / den;
    const auto bp = s / den;
    const auto hp = s * s / den;
    const auto n = (size_t) numStages;

    auto input = Complex (1.0);

    if (n > 1)
        input = 1.0 / (1.0 + (double) feedback * std::pow (lp, (int) n));

    std::array<Complex, maxStages + 1> outputs {};
    outputs[0] = 1.0;
    const auto gainMinusOne = Complex ((double) drive - 1.0);

    for (size_t i = 0; i < n; ++i)
    {
        outputs[i + 1] = modeOutput (filterMode, outputs[i], hp * input, bp * input, lp * input, gainMinusOne, 2.0 * (double) k);
        input *= lp;
    }

    const auto p = (size_t) wholeStages;
    const auto fr = (double) stageFraction;
    return (float) std::abs ((1.0 - fr) * outputs[p] + fr * outputs[juce::jmin (n, p + 1)]);
}
