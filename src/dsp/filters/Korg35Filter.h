#pragma once

#include "FilterMath.h"
#include "FilterTopology.h"

/**
    A two-pole low-pass with a driven input clipper and resonance feedback up to 1.98.
    The output is the low-pass in every mode.

    Its small-signal response is 1 / ((K + 1) s^2 + s + 1) at the cutoff: two
    trapezoidal stages in series (the clipped loop input into the band signal, the band
    into the low-pass), with K fed back from the loop's input node through its exact
    zero-delay estimate. The clipper is driven by the compensation 1 / clip (drive) and
    its output taken back by the same factor, so small signals pass at unity and only
    loud ones are limited.
*/
class Korg35Filter : public FilterTopology
{
public:
    Korg35Filter() = default;

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float input) noexcept override;
    void setParameters (float cutoff, float resonance, float drive, float order) noexcept override;
    void updateCoefficients() noexcept override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const noexcept override;

    float getDriveGain() const noexcept { return driveGain; }
    double getFeedbackGain() const noexcept { return feedbackGain; }

private:
    double sampleRate = 44100.0;
    double integrator1 = 0.0, integrator2 = 0.0;
    double feedbackGain = 0.0;
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    float driveGain = 1.0f;
    float driveKnob = std::numeric_limits<float>::quiet_NaN();
    double driveCompensation = 1.3214285;
    float coefficient = 0.0f;

    double loopScale = 1.0; // 1 / (1 + g + g^2 + K)
    double stageScale = 1.0; // 1 / (1 + g + g^2)
    double inverseCompensation = 1.0 / 1.3214285, inverseDrive = 1.0;

    // The solve with its constants multiplied out, over a = (1 + g) s1 + s2: the clipper's
    // input u = inputToClip x + stateToClip a, and from its output c the band and the first
    // state, band = clipToBand c + s1 - stateToBand a, so fewer operations wait on each other.
    double inputToClip = 0.0, stateToClip = 0.0, clipToBand = 0.0, stateToBand = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Korg35Filter)
};
