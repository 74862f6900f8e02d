#include "GaterProcessor.h"

#include "RhythmTiming.h"
#include "core/ParameterKnobPanel.h"
#include "effects/time/StartDefaults.h"

#include <cmath>

namespace
{
/** The sixteenth-note step of a position, remainder 16 with the sign of the step count. */
int stepOf (double ppq) noexcept
{
    const double steps = std::trunc (ppq * 4.0);

    if (! std::isfinite (steps) || std::abs (steps) > 1.0e15)
        return 0;

    return (int) ((juce::int64) steps % 16);
}
} // namespace

GaterProcessor::GaterProcessor()
    : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;
    getEnabledParam().setUnnormalisedValue (1.0f);

    envelope->hasDecayStage = false;
    envelope->sendChangeMessage();

    addParam (std::make_unique<MidiParam> ("Attack", envelope->attackParam));
    addParam (std::make_unique<MidiParam> ("Release", envelope->releaseParam));

    // The strip does the gating; the base passes the result as it is.
    getMixParam().setValueInternal (1.0f, false);
    adoptStartValuesAsDefaults (*this);
    registerParameters();
}

void GaterProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    envelope->setSampleRate ((int) sampleRate);
    gateStrip.prepare (sampleRate, maxBlock);
}

void GaterProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto play = RhythmTiming::readPlayState (sharedState());
    const double ppq = play.hasPosition ? play.ppq : 0.0;
    const int step = stepOf (ppq);
    const int previous = stepOf (lastPosition);

    if (step != previous)
    {
        // A negative step (pre-roll) has no chance of its own.
        const int idx = step % chances.size();
        const float p = chances.getProbability (idx);
        const float u = chances.nextDraw();

        if (p > u)
        {
            chances.currentStep = idx;
            envelope->startEnvelope (true);
        }
        else
        {
            envelope->releaseEnvelope (true);
        }
    }

    lastPosition = (float) ppq;
    envelope->updateTimes();
    const float e = envelope->advance (buffer.getNumSamples());

    // Set without notification: the audio thread posts nothing.
    gateStrip.getVolume().setValueInternal (juce::jlimit (0.0f, 1.0f, e), false);
    gateStrip.updateGains();
    gateStrip.process (buffer);
}

juce::Component* GaterProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}

void GaterProcessor::loadExtraState (juce::ValueTree tree)
{
    chances.loadFrom (tree);
    // The strip gates; a stored "Mix" must not mix the dry signal back in.
    getMixParam().setValueInternal (1.0f, false);
}
