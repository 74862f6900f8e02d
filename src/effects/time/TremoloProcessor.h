#pragma once

#include "WaveGenProcessor.h"

/** Tremolo: the level rises and falls at the rate of an embedded oscillator,
    whose amplitude is the depth. The gain peaks at 0.5 and, above 50 % depth,
    passes through zero and takes the sign of the wave. */
class TremoloProcessor : public InternalPlugin
{
public:
    static constexpr int effectTypeId = 37;

    TremoloProcessor();
    ~TremoloProcessor() override { stopWorkerThreads(); }

    const juce::String getName() const override { return "Tremolo"; }
    void prepareInternal (double sampleRate, int maxBlock) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createUI() override;
    juce::AudioProcessorEditor* createEditor() override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void loadExtraState (juce::ValueTree tree) override { oscillator.loadExtraState (tree); }
    void saveExtraState (juce::ValueTree tree) override { oscillator.saveExtraState (tree); }

    WaveGenProcessor& getOscillator() noexcept { return oscillator; }

private:
    WaveGenProcessor oscillator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TremoloProcessor)
};
