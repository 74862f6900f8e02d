/*
 * Turns knob values into per-stage coefficients and computes the matching magnitude response. A
 * parameter change first rebuilds the stage structure if needed, then recomputes the coefficients,
 * which read the structure's stage qualities and spread factor. A mode change only marks the
 * structure dirty, so the stages follow at a later setParameters(). The response is the product of
 * the stages' magnitudes, taken from the same per-stage values.
 */
#include "CleanSVF.h"

#include "FilterMath.h"

CleanSVF::CleanSVF()
{
    parameterInfo[2] = { "Spread", 0.0f, 100.0f, 0.0f, -1.0f, "%" };
    gainParameterInfo[2] = parameterInfo[2];
}

void CleanSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    prepareCascade (spec);
    reset();
}

void CleanSVF::setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept
{
    cutoff = newCutoff;
    resonance = newResonance;

    if (rebuildsOnlyByCount (newResonance, newDrive, newOrder))
        fadeIdleStages(); // all the rebuild would change
    else if (needsStructureUpdate (newResonance, newDrive, newOrder))
        updateStructure (newResonance, newDrive, newOrder);

    updateCoefficients();
    advanceUpdateCounter();
}

void CleanSVF::updateStructure (float newResonance, float newDrive, float newOrder) noexcept
{
    spread = newDrive * 0.01f;
    setStagesForSlope (newResonance, newOrder);

    // The quality grows linearly with the slope's stage count: a count of 1 gives 0.707, a count
    // of 8 gives 9.293 + 0.707 = 10.
    if (filterMode == FilterMode::peak)
    {
        // Slopes below 12 dB would give a negative quality.
        peakQ = (juce::jmax (newOrder * slopeToStages, 1.0f) - 1.0f) / 7.0f * 9.293f + 0.707f;
        // Replaces the count setStagesForSlope() has just set, so it must come after that call.
        stages = 1.0f;
    }

    updateStages();
    structureUpdated (newResonance, newDrive, newOrder);
}

void CleanSVF::updateCoefficients() noexcept
{
    // Held to its range after the spread is applied, so an offset model cannot leave it either.
    auto fc = cutoff * spreadFactor;
    fc = fc < 20.0f ? 20.0f : juce::jmin (fc, maxCutoff);
    const auto g = FilterMath::warp (fc * invSampleRate);

    const auto gainMode = FilterMode::isGainMode (filterMode);
    const auto d = gainMode ? 1.0f : getResonanceFactor();

    // Both branches scale by 10^(dB/40), about 2 at +12 dB and about a half at -12 dB; 0 dB skips
    // the power.
    auto qPeak = peakQ;

    if (gainDb > 0.0f)
        qPeak *= FilterMath::pow10 (0.025f * gainDb);
    else if (gainDb < 0.0f)
        qPeak /= FilterMath::pow10 (-0.025f * gainDb);

    const auto peakMode = filterMode == FilterMode::peak;

    for (int i = 0; i < numStages; ++i)
    {
        const auto qe = peakMode ? qPeak : d * stageQ[(size_t) i];
        // The floor of 0.01 caps the effective quality at 50.
        setStageCoefficients (i, g, juce::jmax (0.5f / qe, 0.01f));
    }
}

void CleanSVF::setFilterMode (int mode) noexcept
{
    filterMode = mode;
    fillModeWeights (outputWeights, mode);

    // The stages take the new mix at the next structure update.
    structureDirty = true;
}

float CleanSVF::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    return getCascadeMagnitude (frequency, rate, 0.0f);
}

float CleanSVF::getCascadeMagnitude (float frequency, float rate, float knobCoefficient) const noexcept
{
    if (rate <= 0.0f || filterMode < FilterMode::lowPass || filterMode > FilterMode::peak)
        return 1.0f;

    const auto wq = FilterMath::warpForResponse (frequency, rate);
    auto result = 1.0f;

    for (size_t i = 0; i < (size_t) numStages; ++i)
    {
        const auto bl = stageBlend[i];

        // A stage blended out this far counts as a factor of 1.
        if (bl < 0.001f)
            continue;

        const auto omega = wq / (knobCoefficient > 0.0f ? knobCoefficient : stageG[i]);
        const auto o2 = omega * omega;
        const auto a = 1.0f - o2;
        const auto b = 2.0f * stageR[i] * omega;
        const auto v = a * a + b * b;
        const auto w = std::sqrt (v);

        if (w < 1.0e-10f)
            break;

        // A partly blended stage gets part of the gain: factor 2 at blend 0.5 gives 1.5.
        const auto gain = (stageGainFactor[i] - 1.0f) * bl + 1.0f;
        // Real part and squared magnitude of the stage's response H, whose denominator is a + jb.
        auto re = 0.0f, m2 = 0.0f;

        switch (filterMode)
        {
            case FilterMode::lowPass:
                re = a / v;
                m2 = 1.0f / v;
                break;
            case FilterMode::highPass:
                re = -o2 * a / v;
                m2 = o2 * o2 / v;
                break;
            case FilterMode::bandPass:
                re = m2 = b * b / v;
                break; // the band-pass runs at unity peak
            case FilterMode::notch:
                re = m2 = a * a / v;
                break;
            case FilterMode::lowShelf:
                // The gain already holds the blend, so the gain modes skip the dry/wet mix below.
                result *= std::sqrt ((gain - o2) * (gain - o2) + b * b) / w;
                continue;
            case FilterMode::highShelf:
                result *= std::sqrt ((1.0f - gain * o2) * (1.0f - gain * o2) + b * b) / w;
                continue;
            case FilterMode::peak:
                result *= std::sqrt (gain * b * gain * b + a * a) / w;
                continue;
            default:
                continue;
        }

        // This is |(1 - bl) + bl * H|, which needs H's real part because dry and filtered signals
        // add with phase. With bl 0.5, re 0 and m2 1 it gives sqrt (0.5), about 0.707. The clamp
        // keeps rounding from passing the root a negative value.
        result *= std::sqrt (juce::jmax (0.0f, (1.0f - bl) * (1.0f - bl) + 2.0f * bl * (1.0f - bl) * re + bl * bl * m2));
    }

    return result;
}
