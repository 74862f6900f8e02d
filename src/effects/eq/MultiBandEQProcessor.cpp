/*
 * Feeds the band and crossover parameters to a four-band equaliser at every block and runs it in
 * place. A copy of the input, taken beforehand, goes through the equaliser's matching all-pass
 * afterwards and replaces the dry copy, so that dry and equalised signals agree in phase. The
 * analyser then sees the equalised result.
 */
#include "MultiBandEQProcessor.h"


#include <cmath>

namespace
{
// -20 dB gives 0.1. A band at the -80 dB bottom of its range still passes at 0.0001, as only -100
// dB and below give 0.
float dbToGain (float db) noexcept { return db > -100.0f ? std::pow (10.0f, db * 0.05f) : 0.0f; }
} // namespace

MultiBandEQProcessor::MultiBandEQProcessor() : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;

    addParam (std::make_unique<MidiParam> (getMixParam()));

    for (const char* name : { "Low", "Mid", "Mid Hi", "Hi" })
    {
        auto& p = addParam (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (-80.0f, 6.0f)));
        p.setUnits ("dB");
        p.setSkewForCentre (0.0);
        p.setDefaultValue (0.0f, false);
        p.setUnnormalisedValue (0.0f);
    }

    for (auto [name, value] : { std::pair { "Freq Lo", 200.0f }, std::pair { "Freq Hi", 8000.0f } })
    {
        auto& p = addParam (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (20.0f, 20000.0f)));
        p.setUnits ("Hz");
        p.setSkew (0.3);
        p.setUnnormalisedValue (value);
    }

    registerParameters();
}

MultiBandEQProcessor::~MultiBandEQProcessor()
{
    stopWorkerThreads();
}

void MultiBandEQProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    analyser.setPlayHead (newPlayHead);
}

float MultiBandEQProcessor::paramValue (int index) const noexcept
{
    auto* p = getPublishedParams()[index];
    return p != nullptr ? p->getModulatedValue() : 0.0f;
}

void MultiBandEQProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    maxBlock = juce::jmax (1, maxBlock);
    // Set before prepare, which adopts the current settings, so playback starts without a glide
    // from older crossovers.
    equaliser.setFrequencies (paramValue (freqLoIndex), paramValue (freqHiIndex));
    equaliser.prepare (sampleRate, maxBlock);
    analyser.prepareToPlay (sampleRate, maxBlock);
    // Twice the prepared length, so that a block of up to 1024 samples still fits after preparing
    // for 512.
    alignedDry.setSize (2, 2 * maxBlock, false, false, true);
}

void MultiBandEQProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (buffer.getNumSamples() == 0 || buffer.getNumChannels() == 0)
        return;

    for (int band = 0; band < CrossoverEqualiser::numBands; ++band)
        equaliser.setBandGain (band, dbToGain (paramValue (lowIndex + band)));

    equaliser.setFrequencies (paramValue (freqLoIndex), paramValue (freqHiIndex));

    const int n = buffer.getNumSamples();
    // A longer block goes without alignment, as growing the buffer here would allocate on the
    // audio thread.
    const bool aligns = n <= alignedDry.getNumSamples();

    if (aligns)
        for (int ch = 0; ch < 2; ++ch)
            alignedDry.copyFrom (ch, 0, buffer, juce::jmin (ch, buffer.getNumChannels() - 1), 0, n);

    equaliser.process (buffer);

    if (aligns)
    {
        // Must follow process, which retunes the crossovers that this all-pass shares.
        equaliser.alignPhase (alignedDry, n);
        replaceDryCopy (alignedDry, n);
    }

    analyser.processNestedBlock (buffer, midi);
}
