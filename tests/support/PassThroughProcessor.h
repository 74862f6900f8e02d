#pragma once

#include "processor/InternalPlugin.h"

/** A test stand-in, the smallest complete processor: a stereo pass-through
    whose host parameters are the base's "Mix", "Enabled" and "Live" and the
    output strip's "Volume", "Pan" and "Mute". It runs the base's own block procedure (strips, mix, slot
    chain) with nothing of an effect in between. */
class PassThroughProcessor : public InternalPlugin
{
public:
    PassThroughProcessor();
    ~PassThroughProcessor() override { stopWorkerThreads(); }

    const juce::String getName() const override { return "Brindlex"; }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PassThroughProcessor)
};
