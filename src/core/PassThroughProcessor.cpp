#include "PassThroughProcessor.h"

namespace
{
std::unique_ptr<MidiParam> makeParam (const juce::String& name, float start, float end, const juce::String& units,
                                      float defaultInUnits)
{
    auto p = std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (start, end));
    p->setUnits (units);
    p->setDefaultValue (defaultInUnits, false);
    p->setValueInternal (p->getDefaultValue(), false);
    return p;
}
} // namespace

PassThroughProcessor::PassThroughProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true)),
      volume (addMidiParam (makeParam ("Volume", -80.0f, 6.0f, "dB", 0.0f))),
      pan (addMidiParam (makeParam ("Pan", -100.0f, 100.0f, "%", 0.0f))),
      mute (addMidiParam (makeParam ("Mute", 0.0f, 1.0f, {}, 0.0f)))
{
    volume.setSkewForCentre (-12.0);
    mute.getValueObject()->isInteger = true;
}

MidiParam& PassThroughProcessor::addMidiParam (std::unique_ptr<MidiParam> param)
{
    auto& ref = *param;
    params.add (param.get());
    addParameter (param.release());
    return ref;
}

bool PassThroughProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void PassThroughProcessor::prepareToPlay (double sampleRate, int)
{
    for (auto* g : { &leftGain, &rightGain })
        g->reset (sampleRate, 0.02);
}

void PassThroughProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto* p : params)
        p->handleIncomingMidi (midi, {}, p->getValue());

    const auto level = mute.getModulatedValue() >= 0.5f ? 0.0f : juce::Decibels::decibelsToGain (volume.getModulatedValue(), -80.0f);
    const auto panPosition = juce::jlimit (-1.0f, 1.0f, pan.getModulatedValue() / 100.0f);
    leftGain.setTargetValue (level * juce::jmin (1.0f, 1.0f - panPosition));
    rightGain.setTargetValue (level * juce::jmin (1.0f, 1.0f + panPosition));

    const auto numSamples = buffer.getNumSamples();

    if (buffer.getNumChannels() > 0)
        leftGain.applyGain (buffer.getWritePointer (0), numSamples);

    if (buffer.getNumChannels() > 1)
        rightGain.applyGain (buffer.getWritePointer (1), numSamples);
}

juce::AudioProcessorEditor* PassThroughProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

void PassThroughProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state ("state");

    for (auto* p : params)
        p->saveState (state);

    juce::MemoryOutputStream out (destData, false);
    state.writeToStream (out);
}

void PassThroughProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto state = juce::ValueTree::readFromData (data, (size_t) sizeInBytes);

    if (! state.isValid())
        return;

    for (auto* p : params)
        p->loadState (state);
}
