/*
 * Turns the knobs into a chain of filter stages and computes the chain's small-signal response.
 * setParameters() reads the slope and the second knob according to the mode, has updateStages()
 * rebuild the counts, blends, qualities and gains when needed, and then refreshes the
 * coefficients. The response multiplies the same per-stage values with the gain factors that
 * subclasses may override.
 */
#include "SaturatedCascade.h"

#include <complex>

void SaturatedCascade::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    setFilterMode (filterMode);
    reset();
}

void SaturatedCascade::setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept
{
    cutoff = newCutoff;
    resonance = newResonance;
    setDrive (newDrive);

    if (updateCounter == 0 || structureDirty || newOrder != appliedOrder || newResonance != appliedResonance)
    {
        const auto o = newOrder / 12.0f;

        if (FilterMode::isGainMode (filterMode))
        {
            gainDb = newResonance;

            if (filterMode == FilterMode::peak)
            {
                // Slopes below 12 dB would give a negative quality.
                peakQ = (juce::jmax (o, 1.0f) - 1.0f) / 7.0f * 9.293f + 0.707f;
                // The bell uses one stage, so the slope sets its quality instead: 12 dB gives
                // 0.707, 96 dB gives 10.
                stageValue = 1.0f;
            }
            else
            {
                // More slope means fewer stages here: 48 dB gives 4.5, 96 dB gives 1.
                stageValue = (1.0f - 0.125f * o) * 7.0f + 1.0f;
            }
        }
        else
        {
            // At 0 dB the stage gains are 1 and the gain weights drop out of getStageMix().
            gainDb = 0.0;
            stageValue = o;
        }

        updateStages();
        appliedOrder = newOrder;
        appliedResonance = newResonance;
        structureDirty = false;
    }

    // Runs on each call, so a cutoff change does not wait for the next rebuild.
    updateCoefficients();

    if (++updateCounter >= updateInterval)
        updateCounter = 0;
}

void SaturatedCascade::updateStages() noexcept
{
    // The floor keeps the divisions by a finite when the slope is 0.
    const auto a = juce::jmax (stageValue, 0.001f);
    const auto whole = (int) a;
    const auto frac = a - (float) whole;
    inverseStages = 1.0f / a;
    // 2.5 gives three stages with blends 1, 1 and 0.5; a value below 1 still runs one.
    numStages = frac > 0.001f ? juce::jmin (whole + 1, maxStages) : juce::jlimit (1, maxStages, whole);

    // A stage switched back on later starts from a decayed state.
    for (auto i = (size_t) numStages; i < (size_t) maxStages; ++i)
    {
        integrator1[i] *= 0.5;
        integrator2[i] *= 0.5;
    }

    // Splits the decibels over the stages: 12 dB over two gives about 1.995 each, 3.98 together.
    const auto gain = FilterMath::pow10 ((float) gainDb / (20.0f * a));
    // In the gain modes the second knob is the gain, so it must not scale the qualities too.
    const auto share = FilterMode::isGainMode (filterMode) ? 1.0f : getStageQualityShare();

    for (int i = 0; i < maxStages; ++i)
    {
        const auto s = (size_t) i;
        stageGain[s] = gain;
        stageBlend[s] = juce::jlimit (0.0f, 1.0f, a - (float) i);
        stageQ[s] = interpolatedButterworthQ (a, i) * share;
    }
}

float SaturatedCascade::getPeakQualityForBoost() const noexcept
{
    // Square root of the linear gain: 12 dB doubles the quality (about 1.995), -12 dB halves it.
    const auto factor = FilterMath::pow10 (std::abs ((float) gainDb) * 0.025f);
    return gainDb > 0.0 ? peakQ * factor : gainDb < 0.0 ? peakQ / factor : peakQ;
}

float SaturatedCascade::getCutoffCoefficient() const noexcept
{
    const auto rate = (float) sampleRate;
    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, 0.49f * rate);
    return FilterMath::warp (fc / rate);
}

// The small-signal response of the stages with the output mix in use, whatever the mode.
float SaturatedCascade::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;

    using Complex = std::complex<float>;
    const auto warped = FilterMath::warpForResponse (frequency, rate);
    Complex total (getOutputGain(), 0.0f);

    for (int i = 0; i < numStages; ++i)
    {
        const auto s = (size_t) i;
        const auto blend = stageBlend[s];

        // A stage blended out passes its input on, so leaving it out changes next to nothing.
        if (blend < 0.001f)
            continue;

        const auto omega = warped / stageCoefficient[s];
        const Complex jw (0.0f, omega);
        const auto d = jw * jw + 2.0f * stageDamping[s] * jw + 1.0f;

        if (std::abs (d) < 1.0e-10f)
            break;

        const auto mix = getStageMix (i);
        const auto out = (float) mix.input + ((float) mix.lowPass + (float) mix.bandPass * jw + (float) mix.highPass * jw * jw) / d;
        // Crossfades between the stage's output and its input as complex values, so that their
        // phases count.
        total *= blend * out * getStageFollowerGain (frequency, rate) + (1.0f - blend);
    }

    return std::abs (total);
}
