#pragma once

#include "CrossoverEqualiser.h"
#include "processor/InternalPlugin.h"
#include "effects/analysis/FFTProcessor.h"

/** The four-band crossover equaliser effect: a gain per band ("Low", "Mid",
    "Mid Hi", "Hi") around crossovers at "Freq Lo", their geometric mean and
    "Freq Hi". At 0 dB on every band the output is the input through an all-pass:
    flat. The dry that "Mix" blends in runs through the same all-pass, so every mix
    of neutral settings is flat too. An analyser watches the output for the editor.

    Threads: the audio thread runs the blocks on buffers sized in prepare. */
class MultiBandEQProcessor : public InternalPlugin
{
public:
    MultiBandEQProcessor();
    ~MultiBandEQProcessor() override;

    static constexpr int effectTypeId = 5;

    /** Parameter indexes that owners rely on. */
    enum Param
    {
        mixIndex = 0, lowIndex, midIndex, midHiIndex, hiIndex, freqLoIndex, freqHiIndex, numParams
    };

    const juce::String getName() const override { return "MultiBand EQ"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    juce::Component* createUI() override;

    FFTProcessor& getAnalyser() noexcept { return analyser; }
    const CrossoverEqualiser& getEqualiser() const noexcept { return equaliser; }

    /** Embedded equalisers load no preset of their own. */
    void setLoadsDefaultPreset (bool shouldLoad) noexcept { setUsesDefaultPreset (shouldLoad); }

private:
    float paramValue (int index) const noexcept;

    CrossoverEqualiser equaliser;
    FFTProcessor analyser;
    juce::AudioBuffer<float> alignedDry;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiBandEQProcessor)
};
