#pragma once

#include "effects/analysis/FFT_History.h"

/** The analyser effect: passes its audio through untouched and keeps a spectrum
    analyser with its measure ring and a spectral history of the measure for its
    editor. */
class AudioVisualAP : public InternalPlugin
{
public:
    static constexpr int effectTypeId = 21;

    AudioVisualAP();
    ~AudioVisualAP() override;

    const juce::String getName() const override { return "AudioVisual"; }
    void prepareInternal (double sampleRate, int maxBlock) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createUI() override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    /** Reads nothing; tells the open editor to refresh. */
    void loadExtraState (juce::ValueTree tree) override;

    FFTProcessor& getAnalyser() noexcept { return analyser; }
    FFT_History& getHistory() noexcept { return history; }

private:
    static bool isAllFinite (const juce::AudioBuffer<float>& buffer) noexcept;

    juce::AudioBuffer<float> cleanCopy; // the block without its non-finite samples, for the analyser
    // The history reads the analyser, so it is made after it and destroyed before it.
    FFTProcessor analyser;
    FFT_History history { analyser };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioVisualAP)
};
