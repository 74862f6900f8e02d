#include "OberheimFilter.h"

#include <complex>

OberheimFilter::OberheimFilter()
{
    stageBlend[0] = 1.0f;
}

void OberheimFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    reset();
    updateCoefficients();
}

void OberheimFilter::reset() noexcept
{
    integrator1.fill (0.0);
    integrator2.fill (0.0);
}

void OberheimFilter::setFilterMode (int mode) noexcept
{
    filterMode = mode;
    auto& w = outputWeights;
    w.fill (0.0);

    switch (mode)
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
            w[lowPassWeightIndex] = w[highPassWeightIndex] = 1.0;
            w[bandPassWeightIndex] = -2.0;
            break;
        case FilterMode::lowBandHigh:
            w[lowPassWeightIndex] = w[highPassWeightIndex] = 0.5;
            w[bandPassWeightIndex] = 1.0;
            break;
        case FilterMode::shelfPeakShelf:
            w[inputWeight] = w[lowPassGainWeight] = w[bandPassGainWeight] = w[highPassGainWeight] = 1.0;
            break;
        default:
            w[lowPassWeightIndex] = 1.0;
            break;
    }

    updateCoefficients();
}

void OberheimFilter::setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept
{
    cutoff = newCutoff;
    resonance = newResonance;
    gainDb = newResonance;
    driveGain = juce::jlimit (1.0f, 20.0f, 1.0f + 9.0f * newDrive / 100.0f);
    stageValue = juce::jlimit (1.0f, 8.0f, newOrder / 12.0f);
    updateCoefficients();
}

void OberheimFilter::updateCoefficients() noexcept
{
    if (! (sampleRate > 0.0))
        return;

    const auto rate = (float) sampleRate;
    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, 0.48f * rate);
    coefficient = juce::jmin (FilterMath::warp (fc / rate), 0.97f);

    const auto q = FilterMath::pow10 (0.12f * juce::jlimit (0.0f, 10.0f, resonance));
    const auto g = FilterMath::pow10 (gainDb / (20.0f * stageValue));
    stageGain.fill (g);

    const auto m = readStageRoot ((int) stageValue, (q / 0.70710677f - 0.1f) / 19.9f);
    const auto n = juce::jmin ((int) std::ceil (stageValue), maxStages);

    for (int i = 0; i < maxStages; ++i)
    {
        const auto s = (size_t) i;
        const auto theta = (float) (2 * i + 1) * juce::MathConstants<float>::pi / (float) (4 * n);
        const auto t2 = theta * theta;
        const auto c = 1.0f - t2 * 0.5f + t2 * t2 * 0.041666668f - t2 * t2 * t2 * 0.0013888889f;
        stageInverseQ[s] = juce::jmax (2.0f * c / m, 0.04f);
        stageBlend[s] = juce::jlimit (0.0f, 1.0f, stageValue - (float) i);
    }

    // Stages that stop running start from rest when they return.
    for (auto i = (size_t) n; i < (size_t) numStages; ++i)
        integrator1[i] = integrator2[i] = 0.0;

    numStages = n;

    const auto gainPart = (double) g - 1.0;
    const auto& w = outputWeights;
    inputMix = w[inputWeight];
    lowPassMix = w[lowPassWeightIndex] + gainPart * w[lowPassGainWeight];
    bandPassMix = w[bandPassWeightIndex] + gainPart * w[bandPassGainWeight];
    highPassMix = w[highPassWeightIndex] + gainPart * w[highPassGainWeight];
    outputGain = 1.0 + 0.15 * ((double) driveGain - 1.0);

    const auto gd = (double) coefficient;
    const auto g2p1 = gd * gd + 1.0;

    // Only the stages that run: a change of their number comes through here too.
    for (size_t i = 0; i < (size_t) numStages; ++i)
    {
        auto& c = stageSolve[i];
        c.r = (double) stageInverseQ[i];
        c.kappa = c.r * gd / g2p1;
        c.inverseKappa = 1.0 / c.kappa;
        c.linearRoot = 1.0 / (1.0 + c.kappa);
        c.inverseG2p1 = 1.0 / g2p1;
        c.linearScale = 1.0 / (c.r * gd + g2p1);

        // y = blend (G (mix)) + (1 - blend) y, folded into one mix per stage.
        const auto blend = (double) stageBlend[i];
        c.input = blend * outputGain * inputMix + 1.0 - blend;
        c.lowPass = blend * outputGain * lowPassMix;
        c.bandPass = blend * outputGain * bandPassMix;
        c.highPass = blend * outputGain * highPassMix;

        // h = 0.75 clip; from the equation, u = (h - m0 - (w - v) / kappa) / (g^2 + 1) with
        // w = r s1 + kappa (h - m0) is (v - r s1) / (kappa (g^2 + 1)); bp = g u + s1, lp = g bp + s2.
        c.clipToW = 0.75 * c.kappa;
        c.rootToU = c.inverseKappa * c.inverseG2p1;
        c.fromU = c.highPass + gd * c.bandPass + gd * gd * c.lowPass;
        c.fromS1 = c.bandPass + gd * c.lowPass;
        c.fromS2 = c.lowPass;
    }
}

float OberheimFilter::processSample (float input) noexcept
{
    if (FilterMath::isSilent (input))
    {
        FilterMath::flushTinyStates (integrator1);
        FilterMath::flushTinyStates (integrator2);
    }

    const auto g = (double) coefficient;
    const auto drive = (double) driveGain;
    auto y = (double) input;

    // Stages past the blended last one would leave y as it is: they are not run.
    for (size_t i = 0; i < (size_t) numStages; ++i)
    {
        const auto& c = stageSolve[i];
        const auto s1 = integrator1[i];
        const auto s2 = integrator2[i];
        const auto clip = FilterMath::softClip (drive * y);
        const auto m0 = g * s1 + s2;
        const auto rs1 = c.r * s1;

        // (g^2 + 1) u - h + m0 + tanh (R (g u + s1)) = 0 for the high-pass value u, solved
        // through the tanh's argument v = R (g u + s1), which makes it v + kappa tanh (v) = w
        // with kappa = R g / (g^2 + 1): a function rising with a slope of at least 1 and bent
        // one way on each side of 0, so Newton's method from the linear root closes in from
        // one side without overshooting. It stops once a step no longer moves a float output.
        const auto w = (rs1 - c.kappa * m0) + c.clipToW * clip;
        auto v = w * c.linearRoot;

        for (int step = 0; step < 4; ++step)
        {
            // delta = f / f' with tanh (v) = p / q, over one division.
            double p, q;
            FilterMath::tanhApproxFraction (v, p, q);
            const auto q2 = q * q;
            const auto delta = ((v - w) * q + c.kappa * p) * q / (q2 + c.kappa * std::max (q2 - p * p, 1.0e-6 * q2));
            v -= delta;

            // Newton's error after a step is below kappa delta^2 / 2 in v, g delta^2 / 2 in the
            // band-pass: stop once that is far below what a float output holds.
            if (g * delta * delta < 1.0e-10)
                break;
        }

        // tanh (v) = (w - v) / kappa from the equation, without another tanh.
        auto u = (v - rs1) * c.rootToU;

        if (! std::isfinite (u))
            u = (0.75 * clip - m0 - rs1) * c.linearScale;

        const auto bp = g * u + s1;
        integrator1[i] = (2.0 * bp - s1) * 0.999999;
        const auto lp = g * bp + s2;
        integrator2[i] = (2.0 * lp - s2) * 0.999999;

        y = (c.input * y + (c.fromS1 * s1 + c.fromS2 * s2)) + c.fromU * u;
    }

    const auto out = (float) y;

    // A non-finite input would otherwise stay in the integrators for good.
    if (! std::isfinite (out))
    {
        reset();
        return 0.0f;
    }

    return out;
}

float OberheimFilter::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (! (rate > 0.0f))
        return 1.0f;

    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, 0.48f * rate);
    const auto e = (double) juce::jmin (FilterMath::warp (fc / rate), 0.97f);

    if (e < 0.001)
        return 1.0f;

    // The stages as the output plays them at small signals: the input clip's slope
    // 0.75 x drive, the output gain, the mix with the gain parts and each stage's blend.
    using Complex = std::complex<double>;
    const auto omega = std::tan (juce::MathConstants<double>::pi * juce::jmin ((double) frequency, 0.4999 * rate) / rate) / e;
    const Complex s (0.0, omega);
    const auto inputSlope = 0.75 * (double) driveGain;
    Complex result (1.0, 0.0);

    for (size_t i = 0; i < (size_t) numStages; ++i)
    {
        const auto d = s * s + (double) stageInverseQ[i] * s + 1.0;

        if (std::norm (d) < 1.0e-20)
            continue;

        const auto stage = outputGain * (inputMix + inputSlope * (lowPassMix + bandPassMix * s + highPassMix * s * s) / d);
        const auto blend = (double) stageBlend[i];
        result *= stage * blend + (1.0 - blend);
    }

    const auto m = (float) std::abs (result);
    return std::isfinite (m) ? m : 0.0f;
}
