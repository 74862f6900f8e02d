#include "MorphFilter.h"

#include "FilterMath.h"

MorphFilter::MorphFilter()
{
    parameterInfo[2] = { "Morph", 0.0f, 100.0f, 0.0f, -1.0f, "%" };
    gainParameterInfo[2] = parameterInfo[2];
}

void MorphFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    prepareCascade (spec);
    reset();
}

void MorphFilter::setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept
{
    cutoff = newCutoff;
    resonance = newResonance;

    if (needsStructureUpdate (newResonance, newDrive, newOrder))
    {
        morph = newDrive * 0.01f;
        const auto st = newOrder * 0.0833333f;

        if (FilterMode::isGainMode (filterMode))
        {
            gainDb = newResonance;
            stages = (1.0f - st * 0.125f) * 7.0f + 1.0f;
        }
        else
        {
            gainDb = 0.0f;
            stages = st;
        }

        // Weights first, so the stages take the new morph in this same update.
        updateMorphWeights();
        updateStages();
        structureUpdated (newResonance, newDrive, newOrder);
    }

    updateCoefficients();
    advanceUpdateCounter();
}

void MorphFilter::updateCoefficients() noexcept
{
    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, maxCutoff);
    const auto g = FilterMath::warp (fc * invSampleRate);

    // In the gain modes the resonance knob holds the boost, and still shapes the quality.
    const auto d = FilterMath::pow10 (((resonance * 0.1f * 27.0f - 3.0f) / 20.0f + 0.150515f) * invStages);

    for (int i = 0; i < numStages; ++i)
        setStageCoefficients (i, g, juce::jmax (0.5f / (d * stageQ[(size_t) i]), 0.05f));
}

void MorphFilter::setFilterMode (int mode) noexcept
{
    filterMode = mode;
    updateMorphWeights();
    structureDirty = true;
}

float MorphFilter::morphLowPassShare (float m) noexcept
{
    const auto h = juce::square (m * juce::MathConstants<float>::halfPi);
    const auto c = 1.0f - h / 2.0f + h * h / 24.0f - h * h * h / 720.0f;
    return c * c;
}

void MorphFilter::updateMorphWeights() noexcept
{
    auto& w = outputWeights;
    w.fill (0.0);
    const auto m = getMorph();

    switch (filterMode)
    {
        case FilterMode::highPass:
            w[highPassWeightIndex] = 1.0;
            break;
        case FilterMode::bandPass:
            w[bandPassWeightIndex] = 1.0;
            break;
        case FilterMode::notch:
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
        {
            const auto c = morphLowPassShare (m);
            w[lowPassWeightIndex] = c;
            w[bandPassWeightIndex] = 4.0f * c * (1.0f - c);
            w[highPassWeightIndex] = 1.0f - c;
            break;
        }

        case FilterMode::lowNotchHigh:
            w[lowPassWeightIndex] = juce::jmin (2.0f * m, 1.0f);
            w[highPassWeightIndex] = juce::jmin (2.0f - 2.0f * m, 1.0f);
            break;

        case FilterMode::shelfPeakShelf:
            w[inputWeight] = 1.0;

            if (m < 0.5f)
            {
                w[lowPassGainWeight] = 1.0f - 2.0f * m;
                w[bandPassGainWeight] = 2.0f * m;
            }
            else
            {
                const auto toHigh = 2.0f * (m - 0.5f);
                w[bandPassGainWeight] = 1.0f - toHigh;
                w[highPassGainWeight] = toHigh;
            }
            break;

        default:
            w[lowPassWeightIndex] = 1.0;
            break;
    }
}

float MorphFilter::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    // From the stages' own weights, so fractional stage counts and the positions
    // between the three responses of a morph mode are drawn as they sound.
    return getStageWeightedMagnitude (frequency, rate);
}
