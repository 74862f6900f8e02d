#pragma once

#include "InternalPlugin.h"

/** The plug-in's processor until the product's top-level processor exists: a
    stereo pass-through whose host parameters are the base's "Mix", "Enabled"
    and "Live" and the output strip's "Volume", "Pan" and "Mute". */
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
