#include "CombResonator.h"

#include "FilterMath.h"

CombResonator::CombResonator()
{
    parameterInfo[0] = { "Cutoff", 20.0f, 20000.0f, 440.0f, 2000.0f, "Hz" };
    parameterInfo[1] = { "Res", 0.1f, 20.0f, 1.0f, 2.0f, {} };
    parameterInfo[2] = { "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%" };
    parameterInfo[3] = { "Brightness", 0.0f, 100.0f, 100.0f, -1.0f, "%" };

    gainParameterInfo[0] = parameterInfo[0];
    gainParameterInfo[1] = { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB" };
    gainParameterInfo[2] = { "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%" };
    gainParameterInfo[3] = parameterInfo[3];
}

void CombResonator::prepare (const juce::dsp::ProcessSpec& spec)
{
    comb.prepare (spec.sampleRate);
    dampingState = 0.0f;
}

void CombResonator::reset() noexcept
{
    comb.reset();
    dampingState = 0.0f;
}

void CombResonator::setTargetPitch (float frequencyHz) noexcept
{
    if (comb.setPitch (frequencyHz))
        dampingState = 0.0f;
}

void CombResonator::setParameters (float cutoff, float newResonance, float drive, float order) noexcept
{
    setTargetPitch (cutoff);

    if (newResonance != resonanceKnob)
    {
        resonanceKnob = resonance = newResonance;
        feedback = (juce::jlimit (0.1f, 20.0f, newResonance) - 0.1f) * 0.999f / 19.9f;
    }

    // The knobs are percentages: drive 0.1..10 with unity at mid travel, brightness 0..10.
    if (drive != driveKnob)
    {
        driveKnob = drive;
        inputDrive = juce::jlimit (0.1f, 10.0f, FilterMath::pow10 ((drive - 50.0f) / 50.0f));
    }

    const auto rate = (float) comb.getSampleRate();

    if (order != brightnessKnob || rate != dampingRate)
    {
        brightnessKnob = order;
        dampingRate = rate;
        const auto b = juce::jlimit (0.0f, 10.0f, order / 10.0f);
        dampingCutoff = juce::jlimit (20.0f, 0.45f * rate, 20.0f * FilterMath::pow10 (0.3f * b));
        const auto w = juce::MathConstants<float>::twoPi * dampingCutoff / rate;
        dampingCoefficient = w / (w + 1.0f);
        dampingDelay = (1.0f - dampingCoefficient) / dampingCoefficient;
    }
}

float CombResonator::processSample (float x) noexcept
{
    const auto r = dampingCoefficient;
    const auto a = comb.read (juce::jmax (comb.getDelaySamples() - dampingDelay, 1.0f));

    const auto l = dampingState + (a - dampingState) * r;
    auto b = comb.blockDc (l);

    // A non-finite value would otherwise circle in the loop for good.
    if (! std::isfinite (b) || ! std::isfinite (x))
    {
        reset();
        return 0.0f;
    }

    if (FilterMath::isSilent (x))
    {
        // A decaying loop would otherwise end up denormal.
        if (std::abs (b) < 1.0e-20f)
            b = 0.0f;

        comb.flushDcBlocker();
    }

    dampingState = b;
    const auto y = feedback * b + x * inputDrive;
    comb.write (y);
    // Held at its peak: more drive never plays quieter.
    return FilterMath::softClipHeld (y);
}

float CombResonator::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;

    const auto w = juce::MathConstants<double>::twoPi * (double) frequency;
    const auto c = (double) feedback;
    const auto combTerm = std::sqrt (c * c + 1.0 - 2.0 * c * std::cos (w * (double) comb.getDelaySamples() / (double) rate));
    const auto q = 1.0 - (double) dampingCoefficient;
    const auto damping = std::sqrt (q * q + 1.0 - 2.0 * q * std::cos (w / (double) rate));

    return (float) ((damping > 1.0e-10 ? (double) dampingCoefficient / damping : 1.0) * (combTerm > 1.0e-10 ? 1.0 / combTerm : 1.0));
}
