#include "Korg35Filter.h"

void Korg35Filter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    updateCoefficients();
    reset();
}

void Korg35Filter::reset() noexcept
{
    integrator1 = 0.0;
    integrator2 = 0.0;
}

void Korg35Filter::setParameters (float newCutoff, float newResonance, float newDrive, float) noexcept
{
    cutoff = newCutoff;
    resonance = newResonance;
    // Stored presets reach this mapping: the knob's 0..100 % pins the drive from 5.57 % on.
    // Its divisions wait until the knob moves (a cutoff sweep leaves it).
    if (newDrive != driveKnob)
    {
        driveKnob = newDrive;
        driveGain = juce::jlimit (0.1f, 20.0f, 0.5f + 3.5f * newDrive);
        driveCompensation = 1.0 / (double) FilterMath::softClip (driveGain);
        inverseCompensation = 1.0 / driveCompensation;
        inverseDrive = 1.0 / (double) driveGain;
    }
    updateCoefficients();
}

void Korg35Filter::updateCoefficients() noexcept
{
    if (! (sampleRate > 0.0))
        return;

    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, 0.48f * (float) sampleRate);
    coefficient = FilterMath::warp (fc / (float) sampleRate);
    feedbackGain = juce::jlimit (0.0, 1.98, 2.0 * (double) resonance);

    const auto g = (double) coefficient;
    loopScale = 1.0 / (1.0 + g + g * g + feedbackGain);
    stageScale = 1.0 / (1.0 + g + g * g);

    // estimate = (xd - a) loopScale, u = (xd - K estimate) compensation with xd = drive x;
    // w = (clip (u) / compensation - a) stageScale, band = g w + s1.
    const auto kl = feedbackGain * loopScale;
    inputToClip = (double) driveGain * (1.0 - kl) * driveCompensation;
    stateToClip = kl * driveCompensation;
    clipToBand = g * inverseCompensation * stageScale;
    stateToBand = g * stageScale;
}

float Korg35Filter::processSample (float x) noexcept
{
    if (FilterMath::isSilent (x))
    {
        std::array<double, 2> states { integrator1, integrator2 };
        FilterMath::flushTinyStates (states);
        integrator1 = states[0];
        integrator2 = states[1];
    }

    auto s1 = integrator1;
    auto s2 = integrator2;

    if (! (std::abs (s1) <= 50.0 && std::abs (s2) <= 50.0))
        s1 = s2 = 0.0;

    const auto g = (double) coefficient;

    // The loop's input node w = v - (1 + g) s1 - s2 with v = xd - K w solved without delay.
    const auto a = (1.0 + g) * s1 + s2;
    const auto u = inputToClip * (double) x + stateToClip * a;
    // Held at the clipper's peak: one that folds back would turn loud input into near silence.
    const auto band = clipToBand * FilterMath::softClipHeld (u) + (s1 - stateToBand * a);
    const auto low = g * band + s2;
    integrator1 = 2.0 * band - s1;
    integrator2 = 2.0 * low - s2;

    const auto out = (float) (low * inverseDrive);

    if (! std::isfinite (out))
    {
        reset();
        return 0.0f;
    }

    return out;
}

float Korg35Filter::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (! (rate > 0.0f))
        return 1.0f;

    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, 0.48f * rate);
    const auto e = (double) FilterMath::warp (fc / rate);

    if (e < 0.001)
        return 1.0f;

    const auto omega = std::tan (juce::MathConstants<double>::pi * juce::jmin ((double) frequency, 0.4999 * rate) / rate) / e;
    const auto o2 = omega * omega;
    const auto a = 1.0 - (feedbackGain + 1.0) * o2;
    const auto d = a * a + o2;
    return d < 1.0e-10 ? 1.0f : (float) (1.0 / std::sqrt (d));
}
