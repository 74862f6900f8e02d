#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "MidiParam.h"

/** The plug-in's processor until the product's processor base exists: a stereo
    pass-through with an output level, whose parameters are MidiParams so the
    host sees them and MIDI learn works. */
class PassThroughProcessor : public juce::AudioProcessor
{
public:
    PassThroughProcessor();
    ~PassThroughProcessor() override = default;

    const juce::String getName() const override { return "Brindlex"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    MidiParam& volume;
    MidiParam& pan;
    MidiParam& mute;

private:
    MidiParam& addMidiParam (std::unique_ptr<MidiParam> param);

    juce::Array<MidiParam*> params;
    juce::SmoothedValue<float> leftGain, rightGain;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PassThroughProcessor)
};
