#include "MultiPeakFilter.h"

#include <complex>

namespace
{
constexpr float peakRatios[] { 1.0f, 1.25f, 1.5f, 2.0f };
}

void MultiPeakFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    updateCoefficients();
    reset();
}

void MultiPeakFilter::reset() noexcept
{
    integrator1.fill (0.0);
    integrator2.fill (0.0);
}

void MultiPeakFilter::setParameters (float newCutoff, float newResonance, float newDrive, float) noexcept
{
    float r, drive;

    if (FilterMode::isGainMode (filterMode))
    {
        // The "Boost" knob is the peak mode's gain in dB, "Shape" the quality.
        const auto p = juce::jlimit (0.0f, 10.0f, (newResonance + 24.0f) / 4.8f);
        const auto newGain = FilterMath::pow10 (((p / 10.0f) * 48.0f - 24.0f) / 20.0f);

        if (newGain != peakGain)
        {
            peakGain = newGain;
            updateMix();
        }
        r = 0.707f + 0.09293f * newDrive;
        drive = 1.0f;
    }
    else
    {
        r = newResonance;
        drive = 1.0f + 0.09f * newDrive;
    }

    inputDrive = juce::jlimit (0.1f, 10.0f, drive);
    inverseDrive = 1.0 / (double) inputDrive;
    r = juce::jlimit (0.1f, 20.0f, r);

    if (newCutoff != cutoff || r != resonance)
    {
        cutoff = newCutoff;
        resonance = r;
        updateCoefficients();
    }
}

float MultiPeakFilter::getPeakFrequency (int peak, float rate) const noexcept
{
    const auto d = cutoff * peakRatios[juce::jlimit (0, numPeaks - 1, peak)];
    return d < 20.0f ? 20.0f : juce::jmin (d, 0.48f * rate);
}

void MultiPeakFilter::updateCoefficients() noexcept
{
    if (! (sampleRate > 0.0))
        return;

    const auto rate = (float) sampleRate;
    const auto damping = 1.0f / resonance;

    // Straight loops over the four peaks, so that they run side by side.
    std::array<float, numPeaks> coefficients;

    for (size_t i = 0; i < (size_t) numPeaks; ++i)
    {
        const auto d = cutoff * peakRatios[i];
        coefficients[i] = FilterMath::warp ((d < 20.0f ? 20.0f : juce::jmin (d, 0.48f * rate)) / rate);
    }

    peakCoefficient = coefficients;
    peakDamping.fill (damping);

    for (size_t i = 0; i < (size_t) numPeaks; ++i)
    {
        const auto g = (double) coefficients[i];
        peakG[i] = g;
        peakK[i] = g + (double) damping;
        peakH[i] = 1.0 / (g * peakK[i] + 1.0);
    }

    // The four band-passes overlap: at the cutoff their sum reaches up to about 3.4 (Q 0.707),
    // and a cut in the peak mode would overshoot into an inverted boost. Scaled to a sum of
    // 1 there, the Boost knob moves the level at the cutoff one way over its whole travel.
    const auto sum = filterMode == FilterMode::peak ? std::abs (getBandPassSum ((float) cutoff, rate)) : 1.0;
    bandPassScale = sum > 1.0e-6 ? 1.0 / sum : 1.0;
    updateMix();
}

void MultiPeakFilter::setFilterMode (int mode) noexcept
{
    filterMode = mode;
    updateCoefficients();
    updateMix();
}

void MultiPeakFilter::updateMix() noexcept
{
    const auto mode = filterMode;
    lowPassMix = mode == FilterMode::highPass || mode == FilterMode::bandPass || mode == FilterMode::peak ? 0.0 : 1.0;
    bandPassMix = mode == FilterMode::bandPass || mode == FilterMode::peak ? 1.0 : 0.0;
    highPassMix = mode == FilterMode::highPass || mode == FilterMode::notch ? 1.0 : 0.0;
    wetMix = mode == FilterMode::peak ? ((double) peakGain - 1.0) * bandPassScale : 0.25;
    dryMix = mode == FilterMode::peak ? 1.0 : 0.0;

    std::array<double, numPeaks> direct;

    for (size_t i = 0; i < (size_t) numPeaks; ++i)
    {
        const auto lowPass = lowPassMix, bandPass = bandPassMix * (double) peakDamping[i], highPass = highPassMix;
        mixLowPass[i] = lowPass;
        mixBandPass[i] = bandPass;
        mixHighPass[i] = highPass;

        // hp = (in - s2 - k s1) h, bp = g hp + s1, lp = g bp + s2.
        const auto g = peakG[i];
        direct[i] = (highPass + g * bandPass + g * g * lowPass) * peakH[i];
        mixFromS1[i] = bandPass + g * lowPass - direct[i] * peakK[i];
        mixFromS2[i] = lowPass - direct[i];
    }

    mixDirect = (direct[0] + direct[1]) + (direct[2] + direct[3]);
}

std::complex<double> MultiPeakFilter::getBandPassSum (float frequency, float rate) const noexcept
{
    const auto t = std::tan (juce::MathConstants<double>::pi * juce::jmin ((double) frequency, 0.4999 * rate) / rate);
    std::complex<double> sum;

    for (int i = 0; i < numPeaks; ++i)
    {
        const auto e = (double) FilterMath::warp (getPeakFrequency (i, rate) / rate);

        if (e < 0.001)
            continue;

        const auto r = (double) peakDamping[(size_t) i];
        const std::complex<double> s (0.0, t / e);
        const auto d = s * s + r * s + 1.0;

        if (std::abs (d) >= 1.0e-10)
            sum += r * s / d;
    }

    return sum;
}

float MultiPeakFilter::processSample (float x) noexcept
{
    if (FilterMath::isSilent (x))
    {
        FilterMath::flushTinyStates (integrator1);
        FilterMath::flushTinyStates (integrator2);
    }

    // The drive sets how hard the clip is hit, not the level.
    const auto in = (double) FilterMath::softClipHeld (x * inputDrive) * inverseDrive;
    // The four peaks are independent: written as one straight pass, so they run side by side.
    std::array<double, numPeaks> outputs;

    for (size_t i = 0; i < (size_t) numPeaks; ++i)
    {
        const auto g = peakG[i];
        const auto s1 = integrator1[i];
        const auto s2 = integrator2[i];
        const auto hp = (in - s2 - peakK[i] * s1) * peakH[i];
        const auto bp = hp * g + s1;
        const auto lp = bp * g + s2;
        integrator1[i] = (2.0 * bp - s1) * leak;
        integrator2[i] = (2.0 * lp - s2) * leak;
        outputs[i] = mixFromS1[i] * s1 + mixFromS2[i] * s2;
    }

    const auto sum = mixDirect * in + ((outputs[0] + outputs[1]) + (outputs[2] + outputs[3]));

    const auto y = wetMix * sum + dryMix * (double) x;
    const auto out = (float) y;

    // A non-finite input would otherwise stay in the integrators for good.
    if (! std::isfinite (out))
    {
        reset();
        return 0.0f;
    }

    return out;
}

float MultiPeakFilter::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (! (rate > 0.0f))
        return 1.0f;

    // The peaks summed with their phases, as the output sums them.
    using Complex = std::complex<double>;
    const auto mode = filterMode;
    const auto t = std::tan (juce::MathConstants<double>::pi * juce::jmin ((double) frequency, 0.4999 * rate) / rate);
    Complex sum;

    for (int i = 0; i < numPeaks; ++i)
    {
        const auto e = (double) FilterMath::warp (getPeakFrequency (i, rate) / rate);

        if (e < 0.001)
            continue;

        const auto r = (double) peakDamping[(size_t) i];
        const Complex s (0.0, t / e);
        const auto d = s * s + r * s + 1.0;

        if (std::abs (d) < 1.0e-10)
            continue;

        sum += (mode == FilterMode::highPass                                  ? s * s
                : mode == FilterMode::bandPass || mode == FilterMode::peak ? r * s
                : mode == FilterMode::notch                                   ? 1.0 + s * s
                                                                              : Complex (1.0))
               / d;
    }

    const auto h = mode == FilterMode::peak ? ((double) peakGain - 1.0) * bandPassScale * sum + 1.0 : 0.25 * sum;
    return (float) std::abs (h);
}
