/*
 * Mixes the input half and half with a copy of itself whose delay is swept by an internal
 * oscillator. In each block, feedback from a tempo-sized ring joins the input ahead of the
 * modulated delay; the delayed signal goes back into that ring, then has its stereo width changed,
 * feeds the scope queues and is mixed into the buffer. Preparing sizes both the delay and the
 * ring, so it has to come before processing.
 */
#include "FlangerProcessor.h"

#include "StartDefaults.h"
#include "dsp/RingWithRamp.h"

namespace
{
// The constructor adds the parameters in this order and getParam() is called with these numbers,
// so a new parameter has to take the same place in both.
enum { mixIndex, depthIndex, feedbackIndex, freqIndex, warpIndex, phaseIndex, toneIndex, spreadIndex };

// Called by the constructor and again by loadExtraState(), so the same limits apply after a load.
// The feedback top of 50 becomes a gain of 0.5 in processInternal().
void limitOscillatorAndFeedback (WaveGenProcessor& oscillator, MidiParam& feedback)
{
    auto& amp = *oscillator.getParam (WaveGenProcessor::ampIndex);
    amp.setUnits ("");
    amp.setRange (0.0f, 1.0f);
    amp.setCurrentRange (0.0f, 1.0f);
    feedback.setRange (0.0f, 50.0f);
    feedback.setCurrentRange (0.0f, 50.0f);
}
} // namespace

FlangerProcessor::FlangerProcessor()
    : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;
    getEnabledParam().setUnnormalisedValue (1.0f);

    for (auto& q : scopeQueues)
    {
        q = new LockFreeQueue();
        q->setSize (1000);
    }

    auto& generator = oscillator.getGenerator();
    generator.waveType = 0;
    generator.stereo = false;
    generator.refreshWavetable();

    auto& mix = addParam (std::make_unique<MidiParam> ("Mix", getMixParam()));
    mix.setUnnormalisedValue (100.0f);

    auto& depth = addParam (std::make_unique<MidiParam> ("Amp", juce::NormalisableRange<float> (0.0f, 1.0f)));
    depth.setParamName ("Depth");
    depth.setUnits ("ms");
    depth.setRange (0.025f, 10.0f);
    depth.setCurrentRange (0.025f, 10.0f);
    depth.setUnnormalisedValue (8.0f);

    auto& feedback = addParam (std::make_unique<MidiParam> ("Feedback", juce::NormalisableRange<float> (0.0f, 1.0f)));
    feedback.setUnits ("%");
    limitOscillatorAndFeedback (oscillator, feedback);
    feedback.setUnnormalisedValue (5.0f);

    auto& freq = addParam (std::make_unique<MidiParam> ("Freq", *oscillator.getParam (WaveGenProcessor::freqIndex)));
    freq.setBeatQuantisation (0);
    freq.setUnits ("Hz");
    freq.setRange (0.1f, 10.0f);
    freq.setCurrentRange (0.1f, 10.0f);
    juce::NormalisableRange<float> beats (1.0f / 64.0f, 4.0f);
    // Puts a quarter at the middle of the control's travel, where a linear range would have about
    // 2.
    beats.setSkewForCentre (0.25f);
    freq.setRangeForMode (ParameterValueObject::beatModeIndex, beats, 0, false);
    freq.setValueInternal (0.1f);

    addParam (std::make_unique<MidiParam> ("Warp", *oscillator.getParam (WaveGenProcessor::warpIndex))).setParamName ("Warp");
    addParam (std::make_unique<MidiParam> ("Phase", *oscillator.getParam (WaveGenProcessor::phaseIndex)));
    addParam (std::make_unique<MidiParam> ("Tone", *oscillator.getParam (WaveGenProcessor::toneIndex))).setParamName ("Tone");

    auto& spread = addParam (std::make_unique<MidiParam> ("Spread", juce::NormalisableRange<float> (0.0f, 1.0f)));
    spread.setUnits ("%");
    spread.setRange (0.0f, 200.0f);
    spread.setCurrentRange (0.0f, 200.0f);
    spread.setUnnormalisedValue (150.0f);

    // The oscillator starts at full amplitude; Depth sets the size of the sweep through h in
    // processInternal().
    oscillator.getParam (WaveGenProcessor::ampIndex)->setUnnormalisedValue (1.0f);
    adoptStartValuesAsDefaults (*this);

    // A reset goes to milder settings than a fresh flanger starts with.
    depth.setDefaultValue (3.0f, false);
    feedback.setDefaultValue (5.0f, false);
    freq.setDefaultValue (0.17f, false);
    spread.setDefaultValue (0.5f, true);
    registerParameters();
}

void FlangerProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    maxBlock = juce::jmax (1, maxBlock);
    setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    // Reads stay within 2000 samples plus the full depth behind the write position.
    delay.prepare ((int) (2.0 * sampleRate), maxBlock, sampleRate);
    // Room for a sixteenth of a measure at 30 bpm in 4/4, so no tempo grows it.
    feedbackRing.setSize (2, juce::jmax (maxBlock, (int) (0.5 * sampleRate)));
    feedbackRing.clear();
    feedbackPosition = 0;
    feedbackLength = maxBlock;
    oscillator.setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    oscillator.prepareToPlay (sampleRate, maxBlock);
}

void FlangerProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    oscillator.setPlayHead (newPlayHead);
}

void FlangerProcessor::loadExtraState (juce::ValueTree tree)
{
    oscillator.loadExtraState (tree);
    limitOscillatorAndFeedback (oscillator, *getParam (feedbackIndex));
}

void FlangerProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = juce::jmin (buffer.getNumSamples(), delay.getWet().getNumSamples());

    if (n <= 0 || buffer.getNumChannels() < 1)
        return;

    const double fs = getSampleRate();
    const float g = getParam (feedbackIndex)->getModulatedValue() / 100.0f;
    // Half the depth, turned from milliseconds into samples: 8 ms at 48 kHz is 384 samples, so h
    // is 192.
    const auto h = (float) ((double) getParam (depthIndex)->getModulatedValue() * fs / 1000.0 * 0.5);

    // The feedback ring follows the tempo both ways, capped at its capacity.
    const int wanted = juce::jlimit (1, feedbackRing.getNumSamples(), juce::jmax (n, shared->samplesPerMeasure() / 16));

    if (wanted != feedbackLength)
    {
        feedbackLength = wanted;
        // Shortening the ring could leave the position past its end: 7000 in a ring cut to 6000
        // becomes 1000.
        feedbackPosition %= feedbackLength;
    }

    juce::AudioBuffer<float> feedback (feedbackRing.getArrayOfWritePointers(), 2, feedbackLength);
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), juce::jmin (2, buffer.getNumChannels()), n);

    // Comes before the feedback and delay steps, since a NaN let into the ring would keep coming
    // back.
    replaceNonFinite (block, n);
    const float* modulation = oscillator.renderForOwner (getStoredPlayHead(), n, midi);

    // Read before writeRingWithRamp() fills the same position, so what comes out is older feedback
    // and not this block's own.
    addFromRingWithRamp (block, feedback, feedbackPosition, 1.0f, 1.0f);
    delay.process (block, n, modulation, h, baseDelaySamples);

    juce::AudioBuffer<float> wet (delay.getWet().getArrayOfWritePointers(), 2, n);
    writeRingWithRamp (feedback, feedbackPosition, wet, previousFeedbackGain, g);
    previousFeedbackGain = g;
    feedbackPosition = (feedbackPosition + n) % feedbackLength;

    const double s = 2.0 * (double) getParam (spreadIndex)->getValue();
    float* l = wet.getWritePointer (0);
    float* r = wet.getWritePointer (1);

    for (int i = 0; i < n; ++i)
    {
        // A factor s of 0 gives mono and 1 changes nothing; at 1.5, left 0.2 and right 0.6 have
        // mid 0.4 and side 0.3, and become 0.1 and 0.7. The feedback is written before this step,
        // so the change in width does not build up with each pass.
        const double mid = ((double) l[i] + r[i]) * 0.5;
        const double side = ((double) r[i] - l[i]) * 0.5 * s;
        l[i] = (float) (mid - side);
        r[i] = (float) (mid + side);
    }

    for (int i = scopeCounter; i < n; i += scopeDecimation)
    {
        scopeQueues[0]->pushSingle (l[i]);
        scopeQueues[1]->pushSingle (r[i]);
    }

    // Carries the spacing of scope samples into the next block: with a decimation of 4, a counter
    // of 0 and n of 10, samples 0, 4 and 8 are pushed and the next is due at index 2.
    scopeCounter = (scopeCounter + (scopeDecimation - n % scopeDecimation)) % scopeDecimation;

    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        if (! buffer.hasBeenCleared())
            block.applyGain (ch, 0, n, 0.5f);

        block.addFrom (ch, 0, wet, ch, 0, n, 0.5f);
    }
}
