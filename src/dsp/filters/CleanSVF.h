#pragma once

#include "StateVariableCascade.h"

/**
    The state-variable cascade with a stereo spread of the cutoff (knob 2,
    "Spread"): the left model runs up to half an octave below the knob, the
    right one up to half an octave above.

    Ordinary modes: the slope sets the (fractional) number of stages and the
    resonance a quality factor shared out over them. Gain modes: the second
    knob is the boost in dB; the shelves share it over 1..8 stages (more stages
    for gentler slopes), the peak runs one stage whose quality the slope sets.

    Also what the factory builds for a topology index it does not know.
*/
class CleanSVF : public StateVariableCascade
{
public:
    CleanSVF();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept override;
    void updateCoefficients() noexcept override;
    float getMagnitudeForFrequency (float frequency, float rate) const noexcept override;
    void setFilterMode (int mode) noexcept override;

    float getPeakQ() const noexcept { return peakQ; }

protected:
    float cutoffOnlyFactor() const noexcept override { return spreadFactor; }

    /** The response of the running stages; a positive knobCoefficient replaces each
        stage's own frequency coefficient (the response the knob asks for). */
    float getCascadeMagnitude (float frequency, float rate, float knobCoefficient) const noexcept;

private:
    void updateStructure (float newResonance, float newDrive, float newOrder) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CleanSVF)
};
