#pragma once

#include "FilterMath.h"
#include "FilterTopology.h"

#include <complex>

/**
    "Harmonic": four state-variable filters in parallel at the cutoff times 1, 1.25,
    1.5 and 2 (root, major third, fifth, octave), fed by a soft-clipped input and
    averaged; in the peak mode their band-passes, scaled to a sum of 1 at the cutoff, are
    mixed onto the dry input as a boost.

    Knobs: ordinary set Res (the quality of every peak, 0.1..20) and Drive (how hard the
    input clip is hit, 1..10, at unity level); gain set Boost (the peak mode's gain in dB)
    and Shape (the quality, 0.707..10). Slope is not used.
*/
class MultiPeakFilter : public FilterTopology
{
public:
    static constexpr int numPeaks = 4;

    MultiPeakFilter() = default;

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float input) noexcept override;
    void setParameters (float cutoff, float resonance, float drive, float order) noexcept override;
    void updateCoefficients() noexcept override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const noexcept override;
    void setFilterMode (int mode) noexcept override;

    float getResonance() const noexcept { return resonance; }
    float getInputDrive() const noexcept { return inputDrive; }
    float getPeakGain() const noexcept { return peakGain; }

    /** A peak's frequency after the 20 Hz .. 0.48 x rate limits. */
    float getPeakFrequency (int peak, float rate) const noexcept;

private:
    double sampleRate = 44100.0;
    std::array<double, numPeaks> integrator1 {};
    std::array<double, numPeaks> integrator2 {};
    std::array<float, numPeaks> peakCoefficient {};
    std::array<float, numPeaks> peakDamping { 0.707f };
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    float inputDrive = 1.0f;
    float peakGain = 1.0f;

    // Per peak, derived with the coefficients: g + R and 1 / (g (g + R) + 1).
    std::array<double, numPeaks> peakK {}, peakH {};
    double bandPassScale = 1.0;
    double inverseDrive = 1.0;

    // The mode's output mix, chosen per change: each peak's low-, band- (times R) and
    // high-pass share, the share of the sum and of the dry input.
    double lowPassMix = 1.0, bandPassMix = 0.0, highPassMix = 0.0, wetMix = 0.25, dryMix = 0.0;
    std::array<double, numPeaks> peakG {}, mixLowPass { 1.0, 1.0, 1.0, 1.0 }, mixBandPass {}, mixHighPass {};
    // The same mix written over the peaks' shared input and their states: the sum is
    // mixDirect in + sum of (mixFromS1 s1 + mixFromS2 s2), fewer operations per sample.
    double mixDirect = 0.0;
    std::array<double, numPeaks> mixFromS1 {}, mixFromS2 {};
    static constexpr double leak = (double) 0.999999f;
    void updateMix() noexcept;

    /** The four unity-peak band-passes summed at a frequency. */
    std::complex<double> getBandPassSum (float frequency, float rate) const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiPeakFilter)
};
