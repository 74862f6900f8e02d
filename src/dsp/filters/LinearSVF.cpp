/*
 * Sets up the CleanSVF cascade, rebuilding the stages before the coefficients because
 * updateCoefficients() scales the band-pass weights by each stage's damping; a mode change repeats
 * both steps in that order.
 */
#include "LinearSVF.h"

#include "FilterMath.h"

void LinearSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    prepareCascade (spec);
    updateStages();
    updateCoefficients();
    reset();
}

void LinearSVF::setFilterMode (int mode) noexcept
{
    CleanSVF::setFilterMode (mode);
    updateStages();

    // The band-pass weights are scaled by each stage's damping here.
    updateCoefficients();
}

float LinearSVF::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;

    return getCascadeMagnitude (frequency, rate, FilterMath::warpForResponse (cutoff, rate));
}
