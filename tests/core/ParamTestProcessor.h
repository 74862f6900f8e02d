/*
 * Provides what parameter tests need to observe host notifications: a processor that does nothing
 * to audio, a listener that logs what it is told, and a helper that builds parameters. A test can
 * pass the result of makeParam() to add(), keep the returned reference, and register a
 * HostRecorder with the processor to read the calls back.
 */
#pragma once

#include "parameters/MidiParam.h"
#include "support/StubProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace testing_support
{
/** A plain juce::AudioProcessor that owns MidiParams, so host-side calls and
    gesture notifications run through the framework as a host would see them. */
class ParamTestProcessor : public StubProcessor
{
public:
    ParamTestProcessor() : StubProcessor (BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo())) {}

    // The reference is taken before release() empties the pointer. The processor owns the
    // parameter from then on, so the reference is good for as long as the processor lives.
    MidiParam& add (std::unique_ptr<MidiParam> p)
    {
        auto& ref = *p;
        addParameter (p.release());
        return ref;
    }

    const juce::String getName() const override { return "ParamTest"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
};

/** Records what the host would hear from the processor's parameters. */
struct HostRecorder : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        values.push_back ({ index, value });
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        gestures.push_back ("begin " + juce::String (index));
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        gestures.push_back ("end " + juce::String (index));
    }

    // Values and gestures go into separate lists, so the order between a value and a gesture is
    // not recorded.
    std::vector<std::pair<int, float>> values;
    std::vector<juce::String> gestures;
};

inline std::unique_ptr<MidiParam> makeParam (const juce::String& name, float start, float end, const juce::String& units = {})
{
    auto p = std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (start, end));

    if (units.isNotEmpty())
        p->setUnits (units);

    return p;
}
} // namespace testing_support
