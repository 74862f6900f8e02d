#include "EnvFollowerProcessor.h"

#include "core/ParameterKnobPanel.h"
#include "effects/time/StartDefaults.h"

#include <cmath>

EnvFollowerProcessor::EnvFollowerProcessor()
    : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;
    getEnabledParam().setUnnormalisedValue (0.0f);
    getEnabledParam().setDefaultValue (0.0f, true); // a reset leaves it off, as it starts
    envelope->sendChangeMessage();

    for (auto& q : displayQueues)
        q->setSize (1000);

    auto& mode = addParam (std::make_unique<MidiParam> ("Mode", juce::NormalisableRange<float> (0.0f, 1.0f)));
    mode.buttonMode = 1;
    mode.setUnits ({});
    if (auto* vo = mode.getValueObject())
        vo->isInteger = true;
    mode.setUnnormalisedValue (0.0f);

    auto& threshold = addParam (std::make_unique<MidiParam> ("Threshold", juce::NormalisableRange<float> (-100.0f, -6.0f)));
    threshold.setUnits ("dB");
    threshold.setSkewForCentre (-40.0);
    threshold.setUnnormalisedValue (-40.0f);
    threshold.setDefaultValue (-40.0f, false);

    const std::pair<const char*, MidiParam*> proxies[] { { "A", &envelope->attackParam }, { "D", &envelope->decayParam }, { "S", &envelope->sustainParam }, { "R", &envelope->releaseParam }, { "A Slope", &envelope->attackSlopeParam }, { "R Slope", &envelope->releaseSlopeParam } };
    const char* ids[] { "Attack", "Decay", "Sustain", "Release", "Attack Slope", "Release Slope" };

    for (size_t i = 0; i < std::size (proxies); ++i)
        addParam (std::make_unique<MidiParam> (ids[i], *proxies[i].second)).setParamName (proxies[i].first);

    adoptStartValuesAsDefaults (*this);
    registerParameters();
}

void EnvFollowerProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    envelope->setSampleRate ((int) sampleRate);
}

void EnvFollowerProcessor::parameterValueChanged (int, float)
{
    if (sharedState().deviceSetup.sampleRate.get() != 0.0 && juce::MessageManager::existsAndIsCurrentThread())
        sendChangeMessage();
}

void EnvFollowerProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    if (channels == 0 || n == 0)
        return;

    auto rmsOf = [&] (int ch)
    {
        const float r = buffer.getRMSLevel (ch, 0, n);
        return std::isfinite (r) ? r : 0.0f;
    };

    // A mono block measures its one channel for both sides; a stale right level would halve it.
    const float r0 = rmsOf (0);
    const float r1 = channels >= 2 ? rmsOf (1) : r0;
    inputLevels[0] = r0;
    inputLevels[1] = r1;

    previousLevels[0] = envelopeLevels[0].load();
    previousLevels[1] = envelopeLevels[1].load();

    const float level = 0.5f * r1 + 0.5f * r0;
    const float levelDb = level <= 0.0f ? -100.0f : juce::jmax (-100.0f, 20.0f * std::log10 (level));
    const float threshold = getParam (1)->getModulatedValue();

    if (levelDb > threshold && (! envelope->isActive() || envelope->isReleasing()))
        envelope->startEnvelope (true);
    else if (levelDb < threshold && envelope->isActive() && ! envelope->isReleasing())
        envelope->releaseEnvelope (true);

    envelope->updateTimes();
    const float e = envelope->advance (n);
    envelopeLevels[0] = e;
    envelopeLevels[1] = e;

    displayQueues[0]->pushSingle (levelDb);
    displayQueues[1]->pushSingle (e);
}

juce::Component* EnvFollowerProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}
