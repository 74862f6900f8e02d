#pragma once

#include "ModulatedDelay.h"
#include "WaveGenProcessor.h"

#include <array>

/** Flanger: a delay of 2000 samples plus an oscillator-moved depth, read with
    crossfaded jumps, fed back through a ring of one sixteenth of a measure,
    widened or narrowed by "Spread" and mixed half and half with the input. */
class FlangerProcessor : public InternalPlugin
{
public:
    static constexpr int effectTypeId = 8;
    static constexpr float baseDelaySamples = 2000.0f;
    static constexpr int scopeDecimation = 10;

    FlangerProcessor();
    ~FlangerProcessor() override { stopWorkerThreads(); }

    const juce::String getName() const override { return "Flanger"; }
    void prepareInternal (double sampleRate, int maxBlock) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createUI() override;
    juce::AudioProcessorEditor* createEditor() override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override { oscillator.saveExtraState (tree); }

    WaveGenProcessor& getOscillator() noexcept { return oscillator; }
    /** The wet signal for the editor's goniometer (left, right), every tenth sample. */
    std::array<LockFreeQueue::Ptr, 2> scopeQueues;
    /** Samples the fed-back signal takes to return: max(block, measure / 16), within the capacity. */
    int getFeedbackLength() const noexcept { return feedbackLength; }
    int getFeedbackCapacity() const noexcept { return feedbackRing.getNumSamples(); }

private:
    const std::shared_ptr<MySharedData> shared { getSharedData() };
    ModulatedDelay delay;
    juce::AudioBuffer<float> feedbackRing { 2, 512 };
    int feedbackPosition = 0, feedbackLength = 512;
    float previousFeedbackGain = 0.0f;
    int scopeCounter = 0;
    WaveGenProcessor oscillator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlangerProcessor)
};
