#include "AudioVisualAP.h"

#include "core/ParameterKnobPanel.h"

AudioVisualAP::AudioVisualAP()
    : InternalPlugin (stereoInOut())
{
    analyser.setFFTSize (4000);
    // Sizes the ring here, off the audio thread.
    analyser.setMeasureRingEnabled (true);
    uniqueId = effectTypeId;
    getEnabledParam().setUnnormalisedValue (1.0f);
    registerParameters();
}

AudioVisualAP::~AudioVisualAP()
{
    stopWorkerThreads();
    history.stopThread (-1);
}

void AudioVisualAP::prepareInternal (double sampleRate, int maxBlock)
{
    analyser.setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    analyser.prepareToPlay (sampleRate, maxBlock);

    // Started here rather than from a block: a size change restarts it from its change message.
    if (! history.isThreadRunning())
        history.startThread();
}

void AudioVisualAP::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (sharedState().deviceSetup.sampleRate.get() == 0.0)
        return;

    // The owner's entry: queues and the measure ring only, the audio stays as it is.
    analyser.analyseBlock (buffer);
}

void AudioVisualAP::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    analyser.setPlayHead (newPlayHead);
}

void AudioVisualAP::loadExtraState (juce::ValueTree)
{
    sendChangeMessage();
}

juce::Component* AudioVisualAP::createUI()
{
    return new ParameterKnobPanel (*this);
}
