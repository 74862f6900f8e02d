#pragma once

#include "FilterMath.h"
#include "FilterTopology.h"

/**
    Up to eight two-pole state-variable stages in series, each mixing its low-,
    band- and high-pass outputs with its input, with a fractional stage count
    (the last stage is blended in) and Butterworth quality per stage.

    The shared machinery of CleanSVF, LinearSVF and MorphFilter. The structure
    (stage count, per-stage quality, gains and output mix) is rebuilt when the
    slope, spread, boost, mode or channel position changed since the last
    rebuild, on the first setParameters() call and on every 64th after it; the
    cutoff and resonance reach the coefficients on every call.
*/
class StateVariableCascade : public FilterTopology
{
public:
    StateVariableCascade();

    void reset() noexcept override;
    float processSample (float input) noexcept override;
    /** Both channels in one vector when the right model is of the same class with as many
        stages; each lane computes exactly what processSample does for its own model. */
    void processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept override;
    /** Where the knobs move only the cutoff (a sweep), both channels stay in the vector and
        the stages take each new frequency coefficient there, worked out for stretches of the
        run at once; any other change goes through setParameters(). The result is the base
        class's, bit for bit. */
    void processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept override;
    void updateStages() noexcept override;

    /** True when every stage's state is exactly clear: silent input (exact zeros) then
        comes out as exact zeros and leaves it clear. */
    bool isClear() const noexcept;
    /** In a clear model, moves on what time moves over numSamples of silent input, as
        processSample() on each would, without running them. */
    void passSilence (int numSamples) noexcept;
    /** setParameters() for a clear model over silence, where no one hears the coefficients:
        the knobs, the structure (where it would be rebuilt) and the update count move as
        they would; the coefficients only in finishQuietKnobs(), once, as the last call
        would have left them. */
    void takeKnobsQuietly (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept;
    void finishQuietKnobs() noexcept;
    /** How many takeKnobsQuietly() calls in a row with this resonance, drive and order would
        only store the knobs, none of them rebuilding the structure (0: the next one rebuilds). */
    int quietKnobCallsBeforeRebuild (float newResonance, float newDrive, float newOrder) const noexcept;
    /** count such calls at once (at most quietKnobCallsBeforeRebuild()), the last of them with
        these two knobs: the model is left as they would leave it. */
    void takeKnobsQuietlyRepeated (int count, float newCutoff, float newResonance) noexcept;
    /** setParameters() for knobs of which only the cutoff may differ from the last call's: where
        the model takes a cutoff alone (as processStereoRun() does), just the frequency
        coefficient is worked out again, with the same result. */
    void setParametersMovingCutoff (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept;

    /** Runs count pairs of models in series on a stereo pair in place (leftModels[i] on the
        left, rightModels[i] on the right), with exactly the result of each pair's
        processStereo in turn. Every model a sample behind the one before it, up to four
        pairs advance together in one step instead of each waiting for the one before.
        Only for pairs of one class running a single stage each; false, with nothing done,
        when any pair is not such a pair.

        mayRound lets each stage run as one matrix on its two states and input instead: a
        much shorter chain from a stage's input to its output, with results that differ
        from the exact ones by rounding (a few millionths of the input's scale; most near
        the top of the band), for owners that only steer by the output. The states stay the
        same two, so either form may follow the other. */
    static bool processSingleStagesInSeries (FilterTopology* const* leftModels, FilterTopology* const* rightModels, int count,
                                             float* left, float* right, int numSamples, bool mayRound = false) noexcept;

    /** A single stage as a matrix: new s1 = c0 s1 + c1 s2 + c2 x, new s2 = c3 s1 + c4 s2 + c5 x,
        output c6 s1 + c7 s2 + c8 x. */
    static std::array<float, 9> stateSpaceStage (const StateVariableCascade& model) noexcept;

    //==============================================================================
    int getNumStages() const noexcept { return numStages; }
    float getStages() const noexcept { return stages; }
    float getStageBlend (int stage) const noexcept { return stageBlend[(size_t) juce::jlimit (0, maxStages - 1, stage)]; }
    float getStageQ (int stage) const noexcept { return stageQ[(size_t) juce::jlimit (0, maxStages - 1, stage)]; }
    float getSpreadFactor() const noexcept { return spreadFactor; }

protected:
    /** Rate, cutoff ceiling and the mode's output mix. */
    void prepareCascade (const juce::dsp::ProcessSpec& spec) noexcept;

    /** The response of the running stages computed from their own output weights. */
    float getStageWeightedMagnitude (float frequency, float rate) const noexcept;

    /** Clears the output mix and sets the one of a single-response mode; leaves it
        empty for the three combined modes, and gives unknown modes the low-pass. */
    static void fillPlainModeWeights (std::array<double, numOutputWeights>& weights, int mode) noexcept;

    /** Stage count and boost from the slope knob (dB) and the resonance knob, which
        holds the boost in the gain modes; shelves spread the boost over more stages
        for gentler slopes. */
    void setStagesForSlope (float newResonance, float newOrder) noexcept;
    static constexpr float slopeToStages = 0.0833333f; // one stage per 12 dB

    /** Factor on each stage's Butterworth quality that the resonance knob gives. */
    float getResonanceFactor() const noexcept
    {
        return FilterMath::pow10 (((resonance * 0.1f * 27.0f - 3.0f) / 20.0f + 0.150515f) * invStages);
    }

    bool needsStructureUpdate (float newResonance, float newDrive, float newOrder) const noexcept;
    /** The factor the model puts on a new cutoff before holding it to 20 Hz .. maxCutoff and
        warping it by invSampleRate, where setParameters() with only the cutoff changed would do
        that and nothing else to the coefficients (the stereo spread, or 1); 0 where it would not. */
    virtual float cutoffOnlyFactor() const noexcept { return 0.0f; }
    /** True when the structure update these knobs call for is only the one the update count
        makes due: nothing it is built from moved since the last, so it would build it as it
        is, and all it changes is what fadeIdleStages() does. */
    bool rebuildsOnlyByCount (float newResonance, float newDrive, float newOrder) const noexcept
    {
        return updateCounter == 0 && ! structureDirty && newDrive == appliedDrive && newOrder == appliedOrder && channelPosition == appliedPosition
               && ! (FilterMode::isGainMode (filterMode) && newResonance != appliedResonance);
    }
    /** Stages that stop running fade their memory rather than keep it for a later return. */
    void fadeIdleStages() noexcept
    {
        for (auto i = (size_t) numStages; i < (size_t) maxStages; ++i)
        {
            s1[i] *= 0.5f;
            s2[i] *= 0.5f;
        }
    }
    /** True when setParameters() with these knobs would change the coefficients by the cutoff alone. */
    bool takesCutoffOnly (float newResonance, float newDrive, float newOrder) const noexcept
    {
        return ! coefficientsBehind && newResonance == resonance
               && (! needsStructureUpdate (newResonance, newDrive, newOrder) || rebuildsOnlyByCount (newResonance, newDrive, newOrder));
    }
    void structureUpdated (float newResonance, float newDrive, float newOrder) noexcept;
    void advanceUpdateCounter() noexcept;

    /** Fills the per-stage coefficients from a frequency coefficient and per-stage damping. */
    void setStageCoefficients (int stage, float g, float damping) noexcept
    {
        const auto i = (size_t) stage;
        stageG[i] = g;
        stageR[i] = damping;
        bandPassWeight[i] = 2.0f * damping * bandPassMix[i]; // unity peak
        blendedBandPass[i] = stageBlend[i] * bandPassWeight[i];
        stageK[i] = 2.0f * damping + g;
        stageH[i] = 1.0f / ((2.0f * damping + g) * g + 1.0f);
    }

    int32_t updateCounter = 0;
    int32_t updateInterval = 64;
    float spreadFactor = 1.0f;
    std::array<float, maxStages> stageQ { 0.707f };
    std::array<float, maxStages> bandPassMix {};
    float invStages = 1.0f;
    int32_t numStages = 1;
    float sampleRate = 44100.0f;
    float invSampleRate = 1.0f / 44100.0f;
    float maxCutoff = 0.49f * 44100.0f;
    std::array<float, maxStages> s1 {};
    std::array<float, maxStages> s2 {};
    /** The input runs in stretches of flushInterval samples, counted across calls; at the
        end of a stretch whose input was all silent the states are flushed. Flushing every
        sample made silence cost up to three times what sound does, and counting silent
        samples one by one still cost it a tenth more. */
    static constexpr int flushInterval = 64;
    int stretchPhase = 0;       // samples of the current stretch taken so far
    bool stretchSilent = true;  // whether every one of them was silent

    /** Clears the states, not the stretch (a non-finite sample). */
    void clearStates() noexcept
    {
        s1.fill (0.0f);
        s2.fill (0.0f);
    }
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    bool coefficientsBehind = false; // knobs taken quietly, coefficients not yet computed
    float stages = 1.0f;
    float spread = 0.0f;
    float gainDb = 0.0f;
    float peakQ = 0.707f;
    std::array<float, maxStages> stageBlend {};
    std::array<float, maxStages> stageG {};
    std::array<float, maxStages> stageGainFactor { 1.0f };
    std::array<float, maxStages> stageR { 0.707f };
    std::array<float, maxStages> stageK {};
    std::array<float, maxStages> stageH { 1.0f };
    std::array<float, maxStages> lowPassWeight {};
    std::array<float, maxStages> bandPassWeight {};
    std::array<float, maxStages> highPassWeight {};

    float inputMix = 0.0f; // outputWeights[inputWeight] as float

    // The output weights with each stage's blend folded in, read per sample:
    // x' = x + (y - x) * blend = blendedInput * x + blendedLowPass * lp + ...
    std::array<float, maxStages> blendedInput {};
    std::array<float, maxStages> blendedLowPass {};
    std::array<float, maxStages> blendedBandPass {};
    std::array<float, maxStages> blendedHighPass {};
    bool structureDirty = true;
    float appliedResonance = 0.0f, appliedDrive = 0.0f, appliedOrder = 0.0f, appliedPosition = 0.0f;

private:
    /** Frequency coefficients of a run, per sample, where set says the cutoff moved. */
    struct MovingCutoff
    {
        const bool* set = nullptr;
        const float* leftG = nullptr;
        const float* rightG = nullptr;
    };

    /** processStereo() of a pair of one class with as many stages; with moving, a sample that
        cutoffs sets takes its frequency coefficients first. */
    template <bool moving>
    void runPair (StateVariableCascade& other, float* left, float* right, int numSamples, MovingCutoff cutoffs) noexcept;

    template <bool stateSpace>
    static bool runSingleStagesInSeries (FilterTopology* const* leftModels, FilterTopology* const* rightModels, int count,
                                         float* left, float* right, int numSamples) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StateVariableCascade)
};
