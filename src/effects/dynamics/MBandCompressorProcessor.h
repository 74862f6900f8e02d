#pragma once

#include "CompressorProcessor.h"
#include "base/AsyncCallback.h"
#include "processor/InternalPlugin.h"
#include "effects/eq/CrossoverBand.h"
#include "effects/eq/MultiBandEQProcessor.h"

#include <array>
#include <atomic>

/** The multiband compressor: the input split into a low, a mid and a high band by
    a flat Linkwitz-Riley tree at the crossover equaliser's "Freq Lo" and "Freq Hi",
    each band compressed by its own compressor, the bands aligned to the largest
    look-ahead (reported as latency) and summed, and the sum blended with the
    equally delayed input by "Mix". Its parameters are proxies of the members'.

    Threads: the audio thread runs the blocks on buffers and delay lines sized in
    prepare; a changed look-ahead reaches the host's latency through the message
    thread. Sessions keep the members' own sessions. */
class MBandCompressorProcessor : public InternalPlugin
{
public:
    MBandCompressorProcessor();
    ~MBandCompressorProcessor() override;

    static constexpr int effectTypeId = 3;
    static constexpr int numBands = 3;

    const juce::String getName() const override { return "Multiband Compressor"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    juce::Component* createUI() override;
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;

    /** Band 0 low, 1 mid, 2 high. */
    CompressorProcessor& getCompressor (int band) noexcept;
    MultiBandEQProcessor& getCrossover() noexcept { return crossover; }
    /** The latency the look-aheads ask for, before the message thread reports it. */
    int getWantedLatency() const noexcept { return wantedLatency.load(); }

private:
    /** A short stereo delay for aligning bands; sized in prepare. */
    struct AlignmentDelay
    {
        void prepare (int maxDelay);
        void process (float* const* channels, int numChannels, int n, int delay) noexcept;

        juce::AudioBuffer<float> ring;
        int writePos = 0;
    };

    void splitIntoBands (const juce::AudioBuffer<float>& input, int n) noexcept;
    int maxLookahead() const noexcept;

    CompressorProcessor highCompressor, midCompressor, lowCompressor;
    MultiBandEQProcessor crossover;
    juce::AudioBuffer<float> bandScratch, dryScratch; // 3 stereo bands and the rest; the dry input
    std::array<CrossoverBand, numBands> splitters;
    std::array<AlignmentDelay, numBands + 1> delays; // the bands, then the dry path
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> lowFrequency { 200.0f }, highFrequency { 8000.0f };
    double rate = 0.0;
    std::array<juce::ValueTree, numBands + 1> constructorSessions;

    std::atomic<int> wantedLatency { 0 };
    AsyncCallback latencyUpdate { [this] { setLatencySamples (wantedLatency.load()); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MBandCompressorProcessor)
};
