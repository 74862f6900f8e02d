#pragma once

#include "processor/InternalPlugin.h"
#include "base/LockFreeQueue.h"
#include "modulation/ADSRMod.h"

#include <array>

/** The envelope follower: measures the level over windows of a millisecond,
    starts its envelope when the level rises above "Threshold" and releases it
    when it falls below. The audio passes unchanged; the input level and envelope
    level leave for the editor's graph once per block through two queues. */
class EnvFollowerProcessor : public InternalPlugin
{
public:
    static constexpr int effectTypeId = 1;

    EnvFollowerProcessor();
    ~EnvFollowerProcessor() override { stopWorkerThreads(); }

    const juce::String getName() const override { return "Envelope Follower"; }
    void prepareInternal (double sampleRate, int maxBlock) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createUI() override;
    void parameterValueChanged (int index, float newValue) override;

    ADSRMod& getEnvelope() noexcept { return *envelope; }
    float getInputLevel (int channel) const noexcept { return inputLevels[(size_t) juce::jlimit (0, 1, channel)].load(); }
    float getEnvelopeLevel (int channel) const noexcept { return envelopeLevels[(size_t) juce::jlimit (0, 1, channel)].load(); }
    float getPreviousEnvelopeLevel (int channel) const noexcept { return previousLevels[(size_t) juce::jlimit (0, 1, channel)].load(); }
    /** Queue 0 carries the input level in dB, queue 1 the envelope level, one value per block. */
    LockFreeQueue::Ptr getDisplayQueue (int index) const noexcept { return displayQueues[(size_t) juce::jlimit (0, 1, index)]; }

private:
    juce::ReferenceCountedObjectPtr<ADSRMod> envelope { new ADSRMod() };
    std::array<std::atomic<float>, 2> inputLevels {}, envelopeLevels {}, previousLevels {};
    std::array<LockFreeQueue::Ptr, 2> displayQueues { new LockFreeQueue(), new LockFreeQueue() };

    static constexpr double levelWindowSeconds = 0.001;
    int windowLength = 1, windowFill = 0; // audio thread: the level window and how much of it is in
    std::array<double, 2> windowSums {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollowerProcessor)
};
