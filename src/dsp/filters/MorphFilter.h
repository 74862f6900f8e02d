#pragma once

#include "StateVariableCascade.h"

/**
    The state-variable cascade whose third knob, "Morph", moves the response
    continuously through three responses in the morph modes: low-pass, band-pass,
    high-pass (9), high-pass, notch, low-pass (10) and low shelf, peak, high
    shelf (11). No stereo spread; the resonance factor applies in every mode.
*/
class MorphFilter : public StateVariableCascade
{
public:
    MorphFilter();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept override;
    void updateCoefficients() noexcept override;
    float getMagnitudeForFrequency (float frequency, float rate) const noexcept override;
    void setFilterMode (int mode) noexcept override;
    bool isMorphType() const noexcept override { return true; }

    /** cos^2 (m pi / 2) by a short series, the low-pass share of mode 9. */
    static float morphLowPassShare (float m) noexcept;

    /** The output weights of a mode at morph position m (0..1): the single-response modes
        as the cascade plays them, and the three morph modes moved by m. */
    static void fillMorphWeights (std::array<double, numOutputWeights>& weights, int mode, float m) noexcept;

protected:
    float cutoffOnlyFactor() const noexcept override { return 1.0f; }

private:
    void updateMorphWeights() noexcept;
    float getMorph() const noexcept { return juce::jlimit (0.0f, 1.0f, morph); }

    float morph = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorphFilter)
};
