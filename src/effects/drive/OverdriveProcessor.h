#pragma once

#include "OversamplingStage.h"
#include "processor/InternalPlugin.h"
#include "dsp/StereoHalfBandOversampler.h"
#include "dsp/filters/DcBlocker.h"
#include "base/LockFreeQueue.h"
#include "effects/dynamics/CompressorProcessor.h"
#include "effects/eq/MultiBandEQProcessor.h"

#include <array>

/** Fuzzwhorl: an overdrive. The input is gained, softly saturated ("Fatten"),
    enriched by four oversampled Chebyshev stages that add the 2nd to 5th harmonic,
    cleared of DC, shaped by a four-band tone equaliser, compressed and gained again.

    Threads: the audio thread runs the blocks on buffers and oversamplers made in
    prepare; the editor drains scopeQueue. Sessions keep the compressor's and the
    equaliser's own sessions. */
class OverdriveProcessor : public InternalPlugin
{
public:
    OverdriveProcessor();
    ~OverdriveProcessor() override;

    static constexpr int effectTypeId = 18;
    static constexpr int numStages = 4;

    enum Param
    {
        enabledIndex = 0, mixIndex, preGainIndex, fattenIndex, distBIndex, distCIndex, distDIndex, distEIndex,
        loIndex, midIndex, midHiIndex, hiIndex, thresholdIndex, ratioIndex, postGainIndex, numParams
    };

    const juce::String getName() const override { return "Fuzzwhorl"; }
    void prepareInternal (double sampleRate, int maxBlock) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    juce::Component* createUI() override;
    juce::AudioProcessorEditor* createEditor() override;
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;

    CompressorProcessor& getCompressor() noexcept { return compressor; }
    MultiBandEQProcessor& getToneEqualiser() noexcept { return toneEqualiser; }
    /** Whether stage s added its harmonic in the last block. */
    bool isStageActive (int s) const noexcept { return stageActive[(size_t) s]; }

    /** Fatten's soft saturation for an amount of 0..1: 1 stays 1 and 0 stays 0 at every amount.
        Its knee makes harmonics far past the rate, so the effect runs it oversampled. */
    static float fatten (float x, float amount) noexcept
    {
        const float k = 12.0f * amount;
        return (1.0f + k) * x / (1.0f + k * std::abs (x));
    }

    /** Mono (left + right) / 2 of every 10th output sample, for the oscilloscope. */
    LockFreeQueue::Ptr scopeQueue;

private:
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    // Sixteen times the rate: the knee's harmonics fall slowly (about 18 dB an octave), and
    // at four or eight times those that still fold back reach -42 or about -60 dB.
    static constexpr size_t fattenOversamplingOrder = 4;

    void processPiece (juce::AudioBuffer<float>& buffer, int start, int n, juce::MidiBuffer& midi);
    void applyFatten (juce::AudioBuffer<float>& work, int n) noexcept;
    /** The active stages' harmonics of work, summed into sum through one oversampler. */
    void addHarmonics (const juce::AudioBuffer<float>& work, juce::AudioBuffer<float>& sum, int n) noexcept;
    /** "Pre Gain"'s units, range, skew and default, which a loaded session may not carry. */
    static void imposePreGainRange (MidiParam& preGain);

    CompressorProcessor compressor;
    MultiBandEQProcessor toneEqualiser;
    juce::AudioBuffer<float> harmonicSum, workBuffer;
    DcBlocker dcBlocker;
    // The four stages share one 4x oversampler: their polynomials are summed, each by its
    // level, at the raised rate and brought down once.
    StereoHalfBandOversampler harmonicOversampler;
    bool harmonicsRan = false; // in the last block: otherwise the oversampler starts again from silence
    StereoHalfBandOversampler fattenOversampler;
    bool fattenRan = false; // in the last block: otherwise the oversampler starts again from silence
    Smoother fattenLevel { 0.0f };
    std::array<Smoother, numStages> stageLevels { Smoother { 0.0f }, Smoother { 0.0f }, Smoother { 0.0f }, Smoother { 0.0f } };
    std::array<bool, numStages> stageActive {};
    int scopePhase = 0;
    int preparedBlock = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverdriveProcessor)
};
