/*
 * Sets up the vibrato and chorus parameters and runs the block procedure both use. In a block the
 * embedded oscillator renders a modulation signal, the delay moves its read position by it, and
 * the delayed signal replaces the input or is mixed with it, as the tuning says. Some parameters
 * are proxies onto the oscillator's own, so those knobs drive it directly. The tuning holds the
 * positions of the depth and delay parameters, so the order of addParam calls in each constructor
 * must match it. prepareInternal has to size delay and oscillator before a block can run.
 */
#include "VibratoProcessor.h"

#include "StartDefaults.h"
#include "dsp/RingWithRamp.h"

namespace
{
void setUpDelayParam (MidiParam& p)
{
    p.setUnits ("ms");
    p.setRange (10.0f, 40.0f);
    p.setCurrentRange (10.0f, 40.0f);
    p.setValueInternal (0.5f);
}

/** Hertz 0.1..10, then beat mode over beats (mid travel at centre) at the given measures. */
void setUpFreqProxy (MidiParam& freq, juce::NormalisableRange<float> beats, float measures)
{
    freq.setParamName ("Freq");
    // The hertz range and value go in under quantisation 0; the measures come last, once
    // quantisation 5 has been set.
    freq.setBeatQuantisation (0);
    freq.setUnits ("Hz");
    freq.setCurrentRange (0.1f, 10.0f);
    freq.setValueInternal (0.1f);
    freq.setRangeForMode (ParameterValueObject::beatModeIndex, beats, 0, false);
    freq.setBeatQuantisation (5);
    freq.setUnits ("meas");
    freq.setUnnormalisedValue (measures);
}

// The vibrato has a Depth of its own, so the oscillator stays at full swing. With units other than
// dB the oscillator takes the parameter's getValue as its gain, which is why the units are cleared
// here.
void fullAmplitude (WaveGenProcessor& oscillator)
{
    auto& amp = *oscillator.getParam (WaveGenProcessor::ampIndex);
    amp.setUnits ("");
    amp.setRange (0.0f, 1.0f);
    amp.setCurrentRange (0.0f, 1.0f);
    amp.setUnnormalisedValue (1.0f);
}
} // namespace

VibratoProcessor::VibratoProcessor()
    : VibratoProcessor (Tuning { 2.0, 2, 1, 0.0f, 1.0f })
{
    getEnabledParam().setUnnormalisedValue (1.0f);
    oscillator.getGenerator().stereo = false;
    oscillator.getGenerator().refreshWavetable();

    addParam (std::make_unique<MidiParam> ("Mix", getMixParam()));
    setUpDelayParam (addParam (std::make_unique<MidiParam> ("Delay", juce::NormalisableRange<float> (0.0f, 1.0f))));

    auto& depth = addParam (std::make_unique<MidiParam> ("Depth", juce::NormalisableRange<float> (0.0f, 1.0f)));
    depth.setUnits ("%");
    depth.setCurrentRange (0.0f, 100.0f);
    depth.setUnnormalisedValue (50.0f);

    juce::NormalisableRange<float> beats (1.0f / 64.0f, 2.0f);
    beats.setSkewForCentre (0.25f);
    setUpFreqProxy (addParam (std::make_unique<MidiParam> ("Freq", *oscillator.getParam (WaveGenProcessor::freqIndex))), beats, 0.25f);

    addParam (std::make_unique<MidiParam> ("Warp", *oscillator.getParam (WaveGenProcessor::warpIndex))).setParamName ("Skew");

    fullAmplitude (oscillator);
    // Has to follow the setters above, since it works from the values they leave.
    adoptStartValuesAsDefaults (*this);
    registerParameters();
}

VibratoProcessor::VibratoProcessor (const Tuning& t)
    : InternalPlugin (stereoInOut())
    , tuning (t)
{
    // A dry gain of exactly 0 marks the vibrato; the chorus passes 0.7 and gets the other id.
    uniqueId = t.dryGain == 0.0f ? VibratoProcessor::effectTypeId : ChorusProcessor::effectTypeId;
    oscillator.getGenerator().waveType = 0;
}

void VibratoProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    // At 48 kHz a ring of 2 seconds has 96000 samples, far more than the 1920 of the longest Delay
    // setting, 40 ms.
    delay.prepare ((int) (tuning.ringSeconds * sampleRate), maxBlock, sampleRate);
    shownRingLength.store (delay.getRingLength(), std::memory_order_relaxed);
    oscillator.setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    oscillator.prepareToPlay (sampleRate, maxBlock);
}

void VibratoProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    oscillator.setPlayHead (newPlayHead);
}

void VibratoProcessor::saveExtraState (juce::ValueTree tree)
{
    oscillator.saveExtraState (tree);
}

void VibratoProcessor::loadExtraState (juce::ValueTree tree)
{
    oscillator.loadExtraState (tree);
    // Set again after the load, so the amplitude keeps the 0..1 scale that fullAmplitude gave it.
    auto& amp = *oscillator.getParam (WaveGenProcessor::ampIndex);
    amp.setRange (0.0f, 1.0f);
    amp.setCurrentRange (0.0f, 1.0f);
    amp.setUnits ("");
}

void VibratoProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Switched off, the block passes through unchanged, and neither the oscillator nor the ring
    // moves on.
    if (getEnabledParam().getModulatedValue() == 0.0f)
        return;

    // Cut to the wet buffer's length, so the copies below cannot read past its end.
    const int n = juce::jmin (buffer.getNumSamples(), delay.getWet().getNumSamples());

    if (n <= 0)
        return;

    const double rate = getSampleRate();
    // Milliseconds to samples: 10 ms at 48 kHz give 480. Depth is a share of that, so a depth
    // value of 0.5 swings the read position by 240 samples.
    const auto delaySamples = (float) ((double) getParam (tuning.delayParamIndex)->getModulatedValue() * rate / 1000.0);
    const float depth = getParam (tuning.depthParamIndex)->getValue() * delaySamples;

    // Comes before the ring is written, because a NaN stored there would be read out again later.
    replaceNonFinite (buffer, n);
    const float* modulation = oscillator.renderForOwner (getStoredPlayHead(), n, midi);
    delay.process (buffer, n, modulation, depth, 0.0f);

    // Published once per block: the panel reads these while the next block runs.
    const auto ringLength = (float) delay.getRingLength();
    const auto written = delay.getWritePosition();
    shownWritePosition.store (written, std::memory_order_relaxed);
    // The ring length is added so the difference cannot go negative when the writer has wrapped
    // and the reader has not: write 100, read 95620, ring 96000 give 480.
    shownDelay.store (std::fmod (written - delay.getReadPosition() + ringLength, ringLength), std::memory_order_relaxed);

    const auto& wet = delay.getWet();
    const int channels = juce::jmin (2, buffer.getNumChannels());

    for (int ch = 0; ch < channels; ++ch)
    {
        if (tuning.dryGain == 0.0f)
        {
            buffer.copyFrom (ch, 0, wet, ch, 0, n);
        }
        else
        {
            // Scaling a cleared buffer would change nothing, so only the wet part is added.
            if (! buffer.hasBeenCleared())
                buffer.applyGain (ch, 0, n, tuning.dryGain);

            buffer.addFrom (ch, 0, wet, ch, 0, n, tuning.wetGain);
        }
    }
}

//==============================================================================
ChorusProcessor::ChorusProcessor()
    : VibratoProcessor (Tuning { 1.0, 3, 2, 0.7f, 0.7f })
{
    oscillator.getGenerator().stereo = true;

    addParam (std::make_unique<MidiParam> ("Mix", getMixParam()));

    juce::NormalisableRange<float> beats (0.125f, 2.0f);
    // Puts half a beat at mid travel: 0.5 lies 0.2 of the way from 0.125 to 2, and 0.2 raised to
    // this skew is 0.5.
    beats.skew = (float) (std::log (0.5) / std::log (0.2));
    setUpFreqProxy (addParam (std::make_unique<MidiParam> ("Freq", *oscillator.getParam (WaveGenProcessor::freqIndex))), beats, 0.25f);

    setUpDelayParam (addParam (std::make_unique<MidiParam> ("Delay", juce::NormalisableRange<float> (0.0f, 1.0f))));

    auto& depth = addParam (std::make_unique<MidiParam> ("Amp", *oscillator.getParam (WaveGenProcessor::ampIndex)));
    depth.setParamName ("Depth");
    depth.setUnits ("%");
    depth.setRange (0.0f, 100.0f);
    depth.setCurrentRange (0.0f, 100.0f);
    depth.setValueInternal (0.5f);

    auto& stereo = addParam (std::make_unique<MidiParam> ("Stereo", juce::NormalisableRange<float> (0.0f, 1.0f)));
    stereo.setCurrentRange (0.0f, 1.0f);
    stereo.getValueObject()->isInteger = true;
    stereo.buttonMode = 1;
    stereo.setUnnormalisedValue (0.0f);

    adoptStartValuesAsDefaults (*this);
    registerParameters();
}

void ChorusProcessor::loadExtraState (juce::ValueTree tree)
{
    oscillator.loadExtraState (tree);
    // Parameter 3 is the proxy of the oscillator's amplitude. The base version is not called, as
    // it would put that amplitude on the unitless 0..1 scale instead of percent.
    auto& depth = *getParam (3);
    depth.setUnits ("%");
    depth.setRange (0.0f, 100.0f);
    depth.setCurrentRange (0.0f, 100.0f);
}

void ChorusProcessor::parameterValueChanged (int parameterIndex, float)
{
    // The sound does not depend on it: only the generator's saved flag follows.
    if (parameterIndex == 4)
        oscillator.getGenerator().stereo = getParam (4)->getModulatedValue() != 0.0f;
}
