#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "parameters/MySharedData.h"
#include "hosting/EffectsHost.h"
#include "hosting/EffectsReferencer.h"
#include "hosting/HostedPluginLoading.h"

#include <atomic>

namespace chain_testing
{
/** An in-process stand-in for a hosted plug-in: counts its blocks, replaces its
    input by a constant, records the MIDI it is given and emits a note of its own.
    With automate set it moves its first parameter in every block, as a plug-in
    passing on automation does, so the change is reported on the audio thread. */
class CountingInstance : public juce::AudioPluginInstance
{
public:
    explicit CountingInstance (float outputValue = 0.25f, int numParams = 0)
        : AudioPluginInstance (BusesProperties()
                                   .withInput ("In", juce::AudioChannelSet::stereo(), true)
                                   .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
        , value (outputValue)
    {
        for (int i = 0; i < numParams; ++i)
            addHostedParameter (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("param" + juce::String (i), 1),
                                                                             "Param" + juce::String (i),
                                                                             0.0f,
                                                                             1.0f,
                                                                             0.5f));

        receivedMidi.ensureSize (4096);
    }

    ~CountingInstance() override
    {
        if (onDestroy)
            onDestroy();
    }

    const juce::String getName() const override { return "Counting"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    using juce::AudioPluginInstance::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        ++blocks;
        receivedMidi.clear();
        receivedMidi.addEvents (midi, 0, -1, 0);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, buffer.getNumSamples());

        midi.addEvent (juce::MidiMessage::noteOn (2, 10, (juce::uint8) 1), 0);

        if (automate.load() && ! getParameters().isEmpty())
            getParameters()[0]->setValueNotifyingHost ((float) (blocks.load() % 100) / 100.0f);
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& data) override { data = stateToReturn; }
    void setStateInformation (const void* data, int size) override { lastStateSet = juce::MemoryBlock (data, (size_t) size); }

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = d.descriptiveName = "Counting";
        d.pluginFormatName = "Test";
        d.fileOrIdentifier = "counting";
        d.uniqueId = 77;
    }

    std::atomic<int> blocks { 0 };
    std::atomic<bool> automate { false };
    juce::MidiBuffer receivedMidi;
    juce::MemoryBlock stateToReturn, lastStateSet;
    std::function<void()> onDestroy;
    const float value;
};

/** One block's worth of what a keyboard, a controller and a device send: a
    note-on, a controller, a SysEx (3, 9, 40 or 300 bytes by block) and a note-off. */
inline void addBlockMidi (juce::MidiBuffer& midi, int block, int blockSize)
{
    jassert (block >= 0);
    static constexpr int sysExSizes[] = { 3, 9, 40, 300 };
    juce::uint8 sysEx[300] {};
    const int size = sysExSizes[block % 4];
    sysEx[0] = 0xf0;

    for (int i = 1; i < size - 1; ++i)
        sysEx[i] = (juce::uint8) ((block + i) & 0x7f);

    sysEx[size - 1] = 0xf7;

    midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block % 12, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, block % 128), blockSize / 4);
    midi.addEvent (sysEx, size, blockSize / 2);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60 + block % 12), blockSize - 1);
}

/** The known list's description of the built-in gain effect. */
inline juce::PluginDescription gainDescription()
{
    for (const auto& d : getSharedData()->knownPlugins.getTypes())
        if (d.category == "Native" && d.uniqueId == 43)
            return d;

    return {};
}

/** Collects plug-in alerts while alive. */
struct AlertRecorder
{
    AlertRecorder()
    {
        previous = setPluginAlertSink ([this] (const juce::String&, const juce::String& text)
                                       { texts.add (text); });
    }

    ~AlertRecorder() { setPluginAlertSink (std::move (previous)); }

    juce::StringArray texts;
    PluginAlertSink previous;
};
} // namespace chain_testing
