/*
 * Turns the third knob into a morph position and plays it through the output weights of a
 * state-variable cascade. setParameters() stores the knobs, rebuilds weights and stages only when
 * the structure needs it, then refreshes the coefficients on every call. A mode change recomputes
 * the weights from the stored morph and marks the structure dirty.
 */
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

    if (rebuildsOnlyByCount (newResonance, newDrive, newOrder))
    {
        fadeIdleStages(); // all the rebuild would change
    }
    else if (needsStructureUpdate (newResonance, newDrive, newOrder))
    {
        // Percent to 0..1: a knob at 25 gives 0.25. getMorph() clamps it before use.
        morph = newDrive * 0.01f;
        setStagesForSlope (newResonance, newOrder);

        // Weights first, so the stages take the new morph in this same update.
        updateMorphWeights();
        updateStages();
        structureUpdated (newResonance, newDrive, newOrder);
    }

    // Outside the branches, so a cutoff change takes effect without a rebuild.
    updateCoefficients();
    advanceUpdateCounter();
}

void MorphFilter::updateCoefficients() noexcept
{
    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, maxCutoff);
    const auto g = FilterMath::warp (fc * invSampleRate);

    // In the gain modes the resonance knob holds the boost, and still shapes the quality.
    const auto d = getResonanceFactor();

    // The floor of 0.05 is reached once d times the stage Q is 10; a product of 20 would give
    // 0.025 and is held at 0.05.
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
    // At m = 0.5, h is about 0.617, c about 0.7071 and the share 0.5. At m = 1 the series ends
    // slightly below zero, which the squaring hides.
    const auto h = juce::square (m * juce::MathConstants<float>::halfPi);
    const auto c = 1.0f - h / 2.0f + h * h / 24.0f - h * h * h / 720.0f;
    return c * c;
}

void MorphFilter::updateMorphWeights() noexcept
{
    fillMorphWeights (outputWeights, filterMode, getMorph());
}

void MorphFilter::fillMorphWeights (std::array<double, numOutputWeights>& w, int mode, float m) noexcept
{
    fillPlainModeWeights (w, mode);

    switch (mode)
    {
        case FilterMode::lowBandHigh:
        {
            const auto c = morphLowPassShare (m);
            w[lowPassWeightIndex] = c;
            // Zero at both ends and 1 at c = 0.5, where low- and high-pass are 0.5 each.
            w[bandPassWeightIndex] = 4.0f * c * (1.0f - c);
            w[highPassWeightIndex] = 1.0f - c;
            break;
        }

        case FilterMode::lowNotchHigh:
            // At m = 0.5 both weights are 1, the notch; at 0.25 the low-pass has 0.5 and the
            // high-pass still 1.
            w[lowPassWeightIndex] = juce::jmin (2.0f * m, 1.0f);
            w[highPassWeightIndex] = juce::jmin (2.0f - 2.0f * m, 1.0f);
            break;

        case FilterMode::shelfPeakShelf:
            w[inputWeight] = 1.0;

            // Neighbouring gain weights crossfade and sum to 1: m = 0.75 gives peak and high shelf
            // 0.5 each.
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
            break;
    }
}

float MorphFilter::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    // From the stages' own weights, so fractional stage counts and the positions
    // between the three responses of a morph mode are drawn as they sound.
    return getStageWeightedMagnitude (frequency, rate);
}
