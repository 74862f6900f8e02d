#pragma once

#include "processor/InternalPlugin.h"
#include "effects/dynamics/CompressorProcessor.h"
#include "effects/eq/GraphicEQProcessor.h"

#include <array>

/** Zestora: tone shaping by a 31-band graphic equaliser, then an optional limiter
    (a tanh saturation normalised to pass 1.0, then a cubic soft clip) and an
    optional 8 kHz low-pass. The embedded compressor is configured, saved and
    restored for its editor's transfer curve but does not run.

    Threads: the audio thread runs the blocks on a buffer and filters set up in
    prepare. Sessions keep the members' own sessions. */
class ZestoraProcessor : public InternalPlugin
{
public:
    ZestoraProcessor();
    ~ZestoraProcessor() override;

    static constexpr int effectTypeId = 41;
    static constexpr int numBands = 31;

    enum Param
    {
        enabledIndex = 0, mixIndex, useLimiterIndex, qIndex, filterMixIndex, firstBandIndex, numParams = firstBandIndex + numBands
    };

    const juce::String getName() const override { return "Zestora"; }
    void prepareInternal (double sampleRate, int maxBlock) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    juce::Component* createUI() override;
    juce::AudioProcessorEditor* createEditor() override;
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;

    GraphicEQProcessor& getEqualiser() noexcept { return equaliser; }
    CompressorProcessor& getCompressor() noexcept { return compressor; }

    /** The limiter's curve: 1 maps to 1, 0.5 to about 0.80, and it never leaves -1..1. */
    static float limit (float x) noexcept;

private:
    GraphicEQProcessor equaliser { numBands };
    CompressorProcessor compressor;
    juce::AudioBuffer<float> workBuffer;
    std::array<juce::IIRFilter, 2> lowPassFilters;
    int preparedBlock = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZestoraProcessor)
};
