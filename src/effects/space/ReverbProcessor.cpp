/*
 * Renders a reverb into a separate wet buffer, filters that buffer and adds it, delayed, to the
 * dry block. Room values travel apart from the audio: storeReverbSettings converts the parameters
 * and hands them to wetPath as one set, from the constructor, on parameter changes, in
 * prepareInternal and after a state is loaded. The parameter list joins the reverb's own controls,
 * the nested filter's and those of an LFO that sweeps the filter's frequency.
 */
#include "ReverbProcessor.h"

#include "processor/MemberSessions.h"
#include "dsp/RingWithRamp.h"

#include <cmath>

namespace
{
void makePercent (MidiParam& p)
{
    p.setUnits ("%");
    p.setRange (0.0f, 100.0f);
    p.setCurrentRange (0.0f, 100.0f);
    // Both calls work on the 0 to 1 scale, so 0.5 means 50 %.
    p.setDefaultValue (0.5f, true);
    p.setValueInternal (0.5f);
}
} // namespace

ReverbProcessor::ReverbProcessor()
    : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;
    setMixAlways (true);
    filter.setUsesDefaultPreset (false);
    filter.setMixAlways (true);

    auto& baseMix = getMixParam();
    baseMix.setSkewForCentre (20.0);
    // Taken after the skew is set: with the centre at 20, the halfway point converts to 20 and not
    // to the middle of the range.
    baseMix.setDefaultValue (baseMix.getNormalisableRange().convertFrom0to1 (0.5f), false);
    baseMix.setValueInternal (baseMix.getDefaultValue()); // a fresh reverb plays at its default mix
    addParam (std::make_unique<MidiParam> ("Mix", baseMix));

    auto& preDelay = addParam (std::make_unique<MidiParam> ("PreDelay", juce::NormalisableRange<float> (0.0f, 1.0f)));
    preDelay.setUnits ("ms");
    preDelay.setRange (0.0f, 200.0f);
    preDelay.setCurrentRange (0.0f, 200.0f);
    preDelay.setSkewForCentre (15.0);
    preDelay.setDefaultValue (50.0f, false);
    preDelay.setUnnormalisedValue (50.0f);

    for (auto* name : { "Size", "Damping", "Width" })
        makePercent (addParam (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 1.0f))));

    auto& freeze = addParam (std::make_unique<MidiParam> ("Freeze", juce::NormalisableRange<float> (0.0f, 1.0f)));
    freeze.setDefaultValue (0.0f, true);
    freeze.setValueInternal (0.0f);

    // Wraps the filter's parameters in their own order. The positions that later serve the LFO are
    // created here too, as filter parameters.
    for (int i = 0; i < SweepwellProcessor::numParameters; ++i)
    {
        auto& source = *filter.getParam (i);
        addParam (std::make_unique<MidiParam> ("Filter " + source.getParameterID(), source));
    }

    auto& freq = *getParam (filterFreqIndex);
    freq.setParamName ("Freq");
    getParam (filterFreqIndex + 1)->setParamName ("Q");

    // The LFO that sweeps the filter: locked, with a second link at half depth.
    auto lfoMod = getOrCreateModulator (AutoMod::lfoType, &freq);
    auto* lfo = dynamic_cast<WaveGenMod*> (lfoMod.get());
    jassert (lfo != nullptr);

    if (lfo != nullptr)
    {
        lfo->locked = true;
        lfo->addLink (&freq, 0.5f);

        const std::pair<int, MidiParam*> rebound[] { { lfoFreqIndex, &lfo->freqParam },
                                                     { lfoAmpIndex, &lfo->ampParam },
                                                     { lfoSkewIndex, &lfo->skewParam },
                                                     { lfoPhaseIndex, &lfo->phaseParam } };

        // Moves the four positions from the filter's parameters to the LFO's; if the cast failed
        // they stay where they were.
        for (const auto& [index, target] : rebound)
            getParam (index)->linkTo (target, false);
    }

    getParam (lfoFreqIndex)->setParamName ("LFO F");
    getParam (lfoAmpIndex)->setParamName ("LFO %");

    // Rebound to the LFO's skew and phase, these would otherwise show the filter names they were built on.
    getParam (lfoSkewIndex)->setParamName ("LFO Skew");
    getParam (lfoPhaseIndex)->setParamName ("LFO Phase");

    // Set after the relinking, so the values go to the LFO, whose amplitude starts at 0.
    for (const auto& [index, value] : { std::pair { lfoFreqIndex, 0.0f }, std::pair { lfoAmpIndex, 0.0f }, std::pair { lfoSkewIndex, 0.5f } })
    {
        getParam (index)->setDefaultValue (value, true);
        getParam (index)->setValueInternal (value);
    }

    addParamGroup (firstFilterIndex + 1, lfoPhaseIndex, "Filter");
    storeReverbSettings();
    registerParameters();
}

ReverbProcessor::~ReverbProcessor()
{
    stopWorkerThreads();
}

void ReverbProcessor::storeReverbSettings()
{
    ReverbWetPath::Settings s;
    // The percent controls become 0 to 1, so 50 % is 0.5; Freeze already has that range and is not
    // divided.
    s.roomSize = getParam (sizeIndex)->getModulatedValue() / 100.0f;
    s.damping = getParam (dampingIndex)->getModulatedValue() / 100.0f;
    s.width = getParam (widthIndex)->getModulatedValue() / 100.0f;
    s.freeze = getParam (freezeIndex)->getModulatedValue();
    wetPath.setSettings (s);
}

// The new value is ignored because storeReverbSettings rereads its four parameters. Filter and LFO
// positions lie above sizeIndex, so moving them triggers a store as well.
void ReverbProcessor::parameterValueChanged (int parameterIndex, float)
{
    // Mix and PreDelay are read by the blocks themselves; -1 is a parameter no host knows yet.
    if (parameterIndex >= sizeIndex)
        storeReverbSettings();
}

void ReverbProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    const int block = juce::jmax (1, maxBlock);
    setPlayConfigDetails (2, 2, sampleRate, block);
    filter.setPlayConfigDetails (2, 2, sampleRate, block);
    filter.prepareToPlay (sampleRate, block);
    storeReverbSettings();
    wetPath.prepare (sampleRate, block);
}

void ReverbProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());

    if (n <= 0 || channels <= 0 || wetPath.getRingLength() <= 0)
        return;

    // A view of at most two channels, not a copy: samples replaced through it change buffer
    // itself, and so the dry signal too.
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, n);

    if (! buffer.hasBeenCleared())
        replaceNonFinite (block, n);

    wetPath.render (block, n);
    // Filtering comes before the delay and the sum, so the dry signal does not pass through the
    // filter.
    filter.processBlock (wetPath.getWet(), midi);

    // At 48 kHz, 50 ms gives 2400 samples; the delay stays a float, so fractions reach
    // delayAndAdd.
    const float delaySamples = (float) (shared->deviceSetup.sampleRate / 1000.0) * getParam (preDelayIndex)->getModulatedValue();
    wetPath.delayAndAdd (buffer, delaySamples);
}

void ReverbProcessor::loadExtraState (juce::ValueTree tree)
{
    member_sessions::apply (tree, { &filter });
    // Sent explicitly, so the wet path holds the current values once loading ends.
    storeReverbSettings();
}

void ReverbProcessor::saveExtraState (juce::ValueTree tree)
{
    filter.writeSessionInto (tree);
}

void ReverbProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    filter.setPlayHead (newPlayHead);
}
