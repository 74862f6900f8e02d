#pragma once

#include "processor/InternalPlugin.h"

/** The simplest built-in effect: one "Gain" in dB applied to the block with a
    per-block linear ramp. A new instance starts from silence and fades in. */
class GainProcessor : public InternalPlugin
{
public:
    GainProcessor();
    ~GainProcessor() override { stopWorkerThreads(); }

    static constexpr int effectTypeId = 43;

    const juce::String getName() const override { return "Gain"; }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createUI() override;

    MidiParam& getGainParam() { return *getParam (0); }
    float getLastGain() const noexcept { return lastGain; }

private:
    float lastGain = 0.0f;
    double targetDb = std::numeric_limits<double>::quiet_NaN(); // the gain targetGain was computed for
    float targetGain = 0.0f;
    uint64_t gainReadAtEdits = ~uint64_t {}; // the parameter edit count when the gain was last read

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainProcessor)
};
