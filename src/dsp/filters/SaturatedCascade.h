#pragma once

#include "FilterMath.h"
#include "FilterTopology.h"
#include "StereoLanes.h"

#include <complex>

/**
    Up to eight state-variable stages in series whose number follows the Slope
    knob (one per 12 dB, the last one blended in for fractional counts), with
    Butterworth qualities per stage; the shared part of the two saturating
    models, SaturatedSVF ("Analog") and SaturatedStageSVF ("Warm").

    The stage structure (count, qualities, boost share) is rebuilt on the first
    setParameters() call and every 64th after it, and at once whenever the
    slope, the second knob or the mode changed: the holder stops calling when
    the knobs rest, so a change must not wait for the counter.
*/
class SaturatedCascade : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept override;
    void updateStages() noexcept override;
    float getMagnitudeForFrequency (float frequency, float rate) const noexcept override;

    //==============================================================================
    int getNumStages() const noexcept { return numStages; }
    float getStageValue() const noexcept { return stageValue; }
    float getStageQ (int stage) const noexcept { return stageQ[(size_t) juce::jlimit (0, maxStages - 1, stage)]; }
    float getStageBlend (int stage) const noexcept { return stageBlend[(size_t) juce::jlimit (0, maxStages - 1, stage)]; }
    float getStageGain (int stage) const noexcept { return stageGain[(size_t) juce::jlimit (0, maxStages - 1, stage)]; }
    double getDriveGain() const noexcept { return driveGain; }
    float getPeakQ() const noexcept { return peakQ; }

    /** The bell's quality in the peak mode, after the boost has narrowed or widened it. */
    float getPeakQualityForBoost() const noexcept;

    static void fillPlainModeWeights (std::array<double, numOutputWeights>& weights, int mode) noexcept
    {
        fillSingleResponseWeights (weights, mode);
    }

protected:
    SaturatedCascade() = default;

    /** Knob 2 in percent to the gain into the nonlinearity. */
    virtual void setDrive (float drivePercent) noexcept = 0;

    /** Factor on every stage quality from the resonance knob, applied when the stages are rebuilt. */
    virtual float getStageQualityShare() const noexcept { return 1.0f; }

    /** Small-signal gain of what follows the linear part of a stage (1 for a linear stage). */
    virtual std::complex<float> getStageFollowerGain (float /*frequency*/, float /*rate*/) const noexcept { return 1.0f; }

    /** Small-signal gain applied once after the last stage. */
    virtual float getOutputGain() const noexcept { return 1.0f; }

    /** g = warp(fc / rate) with the cutoff held to 20 Hz .. 0.49 x rate. */
    float getCutoffCoefficient() const noexcept;

    /** Per-stage output coefficients with the band-pass scaled to unity peak:
        out = in * input + lp * lowPass + bp * bandPass + hp * highPass. */
    struct StageMix
    {
        double input = 0.0, lowPass = 0.0, bandPass = 0.0, highPass = 0.0;
    };

    StageMix getStageMix (int stage) const noexcept
    {
        const auto s = (size_t) stage;
        const auto g1 = (double) stageGain[s] - 1.0;
        const auto& w = outputWeights;

        return { w[inputWeight],
                 w[lowPassWeightIndex] + g1 * w[lowPassGainWeight],
                 (w[bandPassWeightIndex] + g1 * w[bandPassGainWeight]) * 2.0 * (double) stageDamping[s],
                 w[highPassWeightIndex] + g1 * w[highPassGainWeight] };
    }

    /** Runs both channels of a block through the running stages, in one vector. Skewed, stage i
        takes sample t - i in step t, so that the stages' chains are independent within a step
        and overlap, where in sample order each stage waits for the one before; each stage still
        takes its samples in order, so the result is the same. `stage (i, y, silentBits)` runs
        stage i on y (silentBits: the lanes whose input sample was silent) and gives its output;
        `output (n, y)` takes the last stage's output for sample n and may stop a skewed run by
        giving false (then this gives false). */
    template <typename Stage, typename Output>
    bool runStages (const float* left, const float* right, const int* silence, int numSamples, bool skewed, Stage&& stage, Output&& output) const noexcept
    {
        if (! skewed)
        {
            for (int n = 0; n < numSamples; ++n)
            {
                auto y = stereo_lanes::pair ((double) left[n], (double) right[n]);

                for (int i = 0; i < numStages; ++i)
                    y = stage (i, y, silence[n]);

                output (n, y);
            }

            return true;
        }

        stereo_lanes::Pair carry[maxStages]; // each stage's input for its next sample

        for (int t = 0; t < numSamples + numStages - 1; ++t)
        {
            const auto first = std::max (0, t - numSamples + 1);

            // From the last stage down, so that each reads its input before the one before writes the next.
            for (int i = std::min (t, numStages - 1); i >= first; --i)
            {
                const auto n = t - i;
                const auto y = stage (i, i == 0 ? stereo_lanes::pair ((double) left[n], (double) right[n]) : carry[i], silence[n]);

                if (i + 1 < numStages)
                    carry[i + 1] = y;
                else if (! output (n, y))
                    return false;
            }
        }

        return true;
    }

    double sampleRate = 44100.0;
    std::array<double, maxStages> integrator1 {};
    std::array<double, maxStages> integrator2 {};
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    float stageValue = 1.0f;
    double driveGain = 1.0;
    double inverseDriveGain = 1.0;
    double gainDb = 0.0;
    std::array<float, maxStages> stageBlend {};
    int32_t updateCounter = 0;
    int32_t updateInterval = 64;
    std::array<float, maxStages> stageQ { 0.707f };
    float inverseStages = 1.0f;
    int32_t numStages = 1;
    float peakQ = 0.707f;

    bool structureDirty = true; // the mode changed since the last rebuild
    float appliedResonance = 0.0f, appliedOrder = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaturatedCascade)
};
