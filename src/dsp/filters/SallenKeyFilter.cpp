#include "SallenKeyFilter.h"

#include <complex>

SallenKeyFilter::SallenKeyFilter()
{
    parameterInfo[3] = { "Saturation", 0.0f, 100.0f, 50.0f, -1.0f, "%" };
    gainParameterInfo[3] = parameterInfo[3];
}

void SallenKeyFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    setFilterMode (mode);
    reset();
}

void SallenKeyFilter::reset() noexcept
{
    integrator1 = 0.0;
    integrator2 = 0.0;
    // The envelope raises the loop gain: after a reset it starts from silence too.
    envelope = 0.0;
}

void SallenKeyFilter::setFilterMode (int newMode) noexcept
{
    mode = newMode;
    auto& w = modeWeights;
    w.fill (0.0);

    switch (newMode)
    {
        case FilterMode::highPass:
            w[highPassWeightIndex] = 1.0;
            break;
        case FilterMode::bandPass:
            w[bandPassWeightIndex] = 1.0;
            break;
        case FilterMode::notch:
        case FilterMode::lowNotchHigh:
            w[lowPassWeightIndex] = w[highPassWeightIndex] = 1.0;
            break;
        case FilterMode::lowShelf:
            w[inputWeight] = w[lowPassGainWeight] = 1.0;
            break;
        case FilterMode::highShelf:
            w[inputWeight] = w[highPassGainWeight] = 1.0;
            break;
        case FilterMode::peak:
            w[inputWeight] = w[bandPassGainWeight] = 1.0;
            break;
        case FilterMode::lowBandHigh:
            w[lowPassWeightIndex] = w[highPassWeightIndex] = 0.5;
            w[bandPassWeightIndex] = 1.0;
            break;
        default:
            w[lowPassWeightIndex] = 1.0;
            break;
    }

    updateCoefficients();
}

void SallenKeyFilter::setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept
{
    cutoff = newCutoff;
    resonance = newResonance;
    saturation = 1.0f + 9.0f * newOrder / 100.0f;
    driveGain = juce::jlimit (0.1f, 20.0f, 1.0f + 9.0f * newDrive / 100.0f);
    updateCoefficients();
}

void SallenKeyFilter::updateMix() noexcept
{
    const auto gainPart = (double) driveGain - 1.0;
    inputMix = modeWeights[inputWeight];
    lowPassMix = modeWeights[lowPassWeightIndex] + gainPart * modeWeights[lowPassGainWeight];
    bandPassMix = modeWeights[bandPassWeightIndex] + gainPart * modeWeights[bandPassGainWeight];
    highPassMix = modeWeights[highPassWeightIndex] + gainPart * modeWeights[highPassGainWeight];
    mixLowPass = lowPassMix - highPassMix;
    mixInput = inputMix + highPassMix;
    mixBandPass = bandPassMix - highPassMix;
    halfDrive = 0.5 * (double) driveGain;
}

void SallenKeyFilter::updateCoefficients() noexcept
{
    updateMix();

    if (! (sampleRate > 0.0))
        return;

    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, 0.48f * (float) sampleRate);
    coefficient = FilterMath::warp (fc / (float) sampleRate);
    feedbackGain = juce::jlimit (0.0, 2.95, 3.0 - 1.0 / juce::jmax ((double) resonance, 0.5));
    leak = 1.0 - juce::jmax ((double) resonance - 2.0, 0.0) * 0.00015;

    const auto g = (double) coefficient;
    loopGainBound = (g * g + 0.9) / g + 3.0;
    bandScale = 1.0 / (2.0 * g + 1.0);
    loopBase = 3.0 * g + 1.0 + g * g;
    gSquared = g * g;
    stateWeight = 2.0 * g + 1.0;
    baseFeedback = std::min (2.98, feedbackGain);
}

float SallenKeyFilter::processSample (float x) noexcept
{
    const auto in = (double) FilterMath::softClip (saturation * x);

    // A non-finite input would otherwise stay in the envelope for good and hold the output at 0.
    if (! std::isfinite (in))
    {
        reset();
        return 0.0f;
    }

    if (FilterMath::isSilent (x))
    {
        std::array<double, 3> states { integrator1, integrator2, envelope };
        FilterMath::flushTinyStates (states);
        integrator1 = states[0];
        integrator2 = states[1];
        envelope = states[2];
    }

    auto s1 = integrator1;
    auto s2 = integrator2;

    if (! (std::abs (s1) <= 50.0 && std::abs (s2) <= 50.0))
    {
        s1 = s2 = 0.0;
        integrator2 = 0.0;
    }

    const auto level = std::abs (in);
    envelope += (level - envelope) * (level > envelope ? 0.05 : 0.001);

    const auto g = (double) coefficient;
    const auto k0 = baseFeedback + halfDrive * envelope * std::min (5.0 * envelope, 1.0);

    // The feedback signal K s2 soft-clipped: K = k0 clip (k0 s2) / (k0 s2) = k0 n / d, in double
    // precision, where a decaying s2 never reaches the denormal range of a float. K and u2 are
    // each one division from n and d, so the two run side by side; at the bound on K the
    // loop's denominator (3 - K) g + 1 + g^2 is 0.1.
    const auto fed = k0 * s2;
    const auto fed2 = fed * fed;
    const auto n = fed2 + 27.0;
    const auto d = fed2 * (fed2 + 9.0) + 27.0;
    const auto numerator = gSquared * in + g * s1 + stateWeight * s2;
    double k, u2;

    if (k0 * n <= loopGainBound * d)
    {
        k = k0 * n / d;
        u2 = numerator * d / (loopBase * d - g * k0 * n);
    }
    else
    {
        k = loopGainBound;
        u2 = numerator * 10.0;
    }

    lastLoopGain = k;
    const auto u1 = ((k + g) * u2 + g * in + s1) * bandScale;

    integrator2 = (2.0 * u2 - s2) * leak;
    integrator1 = (2.0 * (u1 - k * u2) - s1) * leak;

    const auto lp = u2;
    const auto bp = (u1 - u2) * (3.0 - k);
    // With hp = in - bp - lp folded into the mix.
    const auto out = (float) (mixLowPass * lp + mixInput * in + mixBandPass * bp);
    return std::isfinite (out) ? out : 0.0f;
}

float SallenKeyFilter::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (! (rate > 0.0f))
        return 1.0f;

    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, 0.48f * rate);
    const auto e = (double) FilterMath::warp (fc / rate);

    if (e < 0.001)
        return 1.0f;

    // The loop's small-signal response (the saturating input clip has a slope of
    // `saturation` at 0); the parts are summed with their phases, as the output sums them.
    using Complex = std::complex<double>;
    const auto omega = std::tan (juce::MathConstants<double>::pi * juce::jmin ((double) frequency, 0.4999 * rate) / rate) / e;
    const auto c = 3.0 - feedbackGain;
    const Complex s (0.0, omega);
    const auto d = s * s + c * s + 1.0;

    if (std::norm (d) < 1.0e-20)
        return 1.0f;

    const auto h = inputMix + (lowPassMix + bandPassMix * c * s + highPassMix * s * s) / d;
    return (float) (std::abs (h) * (double) saturation);
}
