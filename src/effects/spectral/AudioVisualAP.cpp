#include "AudioVisualAP.h"

#include "dsp/RingWithRamp.h"

#include <cmath>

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
    cleanCopy.setSize (2, juce::jmax (1, maxBlock));

    // Started here rather than from a block: a size change restarts it from its change message.
    if (! history.isThreadRunning())
        history.startThread();
}

void AudioVisualAP::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (sharedState().deviceSetup.sampleRate.get() == 0.0)
        return;

    // The owner's entry: queues and the measure ring only, the audio stays as it is.
    if (isAllFinite (buffer))
    {
        analyser.analyseBlock (buffer);
        return;
    }

    // Bad samples pass through untouched but never reach the analyser's queues and ring.
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (buffer.getNumChannels(), cleanCopy.getNumChannels());

    if (n > cleanCopy.getNumSamples() || channels <= 0)
        return;

    juce::AudioBuffer<float> clean (cleanCopy.getArrayOfWritePointers(), channels, n);

    for (int ch = 0; ch < channels; ++ch)
        clean.copyFrom (ch, 0, buffer, ch, 0, n);

    replaceNonFinite (clean, n);
    analyser.analyseBlock (clean);
}

bool AudioVisualAP::isAllFinite (const juce::AudioBuffer<float>& buffer) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* x = buffer.getReadPointer (ch);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (x[i]))
                return false;
    }

    return true;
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
