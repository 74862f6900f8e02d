/*
 * Supplies tests with a processor whose audio and MIDI callbacks do nothing, so one parameter
 * ranging from 0 to 1 is all the state there is to save or load.
 */
#pragma once

#include "processor/InternalPlugin.h"

namespace testing_support
{
/** The smallest processor with presets: one parameter "Drive", named "Preset Effect". */
class PresetEffect : public InternalPlugin
{
public:
    PresetEffect() : InternalPlugin (stereoInOut())
    {
        setUsesDefaultPreset (false);
        addParam (std::make_unique<MidiParam> ("Drive", juce::NormalisableRange<float> (0.0f, 1.0f)));
        registerParameters();
    }

    // Workers end while this class's overrides can still be called.
    ~PresetEffect() override { stopWorkerThreads(); }

    const juce::String getName() const override { return "Preset Effect"; }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    float drive() { return getParam (0)->getModulatedValue(); }
};
} // namespace testing_support
