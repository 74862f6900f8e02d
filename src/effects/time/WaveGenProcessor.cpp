/*
 * Renders a wavetable oscillator, with optional hard sync, into a two-channel buffer that an owner
 * reads as modulation. Parameter changes reach the audio thread through atomics, and renderBlock
 * turns them into smoother targets once per block. A master phase keeps the period; a slave phase
 * runs faster by the sync ratio and restarts whenever the master wraps. Each restart schedules a
 * step, which applyBandLimitedSteps adds to the finished samples and may carry into later blocks.
 * prepareInternal must run first, since it sizes the buffer, builds the tables and sets the
 * smoothers.
 */
#include "WaveGenProcessor.h"

#include "dsp/BandLimitedStepSet.h"
#include "PhaseAccumulation.h"
#include "dsp/TempoConversions.h"
#include "modulation/ModulatorSupport.h"

#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
constexpr double genTwoPiD = juce::MathConstants<double>::twoPi;
constexpr float genTwoPi = juce::MathConstants<float>::twoPi;
constexpr float pi = juce::MathConstants<float>::pi;

float finiteOr (float x, float fallback) noexcept { return std::isfinite (x) ? x : fallback; }

/** x mod 2 pi for x in [0, 6 pi) by subtraction, which is exact there and gives what
    fmod gives (each subtrahend lies within a factor of two of x); fmod elsewhere. */
double wrapPhase (double x) noexcept
{
    // The test is negated so that NaN also goes to fmod. A negative x keeps its sign there, so
    // callers add a full turn beforehand.
    if (! (x >= 0.0 && x < 3.0 * genTwoPiD))
        return std::fmod (x, genTwoPiD);

    // 13.0, for example, is above 4 pi (12.566) and becomes 0.434, which the second test then
    // leaves alone.
    if (x >= 2.0 * genTwoPiD)
        x -= 2.0 * genTwoPiD;

    if (x >= genTwoPiD)
        x -= genTwoPiD;

    return x;
}

/** phases[i] = (float) wrapPhase (o + phases[i] + 2 pi), four at a time in double where
    the processor allows: the same operations, with the wraps as masks. */
void offsetPhases (float* phases, float o, int n) noexcept
{
    int i = 0;

#if defined(__SSE2__)
    const __m128d offset = _mm_set1_pd ((double) o), full = _mm_set1_pd (genTwoPiD), twice = _mm_set1_pd (2.0 * genTwoPiD),
                  thrice = _mm_set1_pd (3.0 * genTwoPiD), zero = _mm_setzero_pd();

    // Each comparison gives a mask of all ones or all zeros, so the AND yields either the amount
    // to subtract or 0. inRange stays true only if both lanes lie in range; NaN fails the
    // comparisons and clears it too.
    auto wrapped = [&] (__m128d x, bool& inRange)
    {
        inRange = inRange && _mm_movemask_pd (_mm_and_pd (_mm_cmpge_pd (x, zero), _mm_cmplt_pd (x, thrice))) == 3;
        x = _mm_sub_pd (x, _mm_and_pd (_mm_cmpge_pd (x, twice), twice));
        return _mm_sub_pd (x, _mm_and_pd (_mm_cmpge_pd (x, full), full));
    };

    for (; i + 4 <= n; i += 4)
    {
        const __m128 p = _mm_loadu_ps (phases + i);
        bool inRange = true;
        // The additions run in the same order as in the scalar line, so both ways round alike. low
        // takes the first two phases of the group, high the last two.
        const __m128d low = wrapped (_mm_add_pd (_mm_add_pd (offset, _mm_cvtps_pd (p)), full), inRange);
        const __m128d high = wrapped (_mm_add_pd (_mm_add_pd (offset, _mm_cvtps_pd (_mm_movehl_ps (p, p))), full), inRange);

        // Nothing is stored until all four phases are known to be in range, so the scalar loop
        // below still finds the original values.
        if (inRange)
        {
            _mm_storeu_ps (phases + i, _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high)));
            continue;
        }

        // Outside [0, 6 pi) only when a caller's phase was; wrapPhase takes those.
        for (int k = i; k < i + 4; ++k)
            phases[k] = (float) wrapPhase ((double) o + phases[k] + genTwoPiD);
    }
#endif

    // Takes what the groups of four leave over, for n = 10 the last two, or the whole run where
    // SSE2 is not available.
    for (; i < n; ++i)
        phases[i] = (float) wrapPhase ((double) o + phases[i] + genTwoPiD);
}
} // namespace

// Parameters are found by position, so the order of the addParam calls is part of the interface
// and of what the effects that embed this oscillator rely on.
WaveGenProcessor::WaveGenProcessor()
    : InternalPlugin (stereoInOut())
    , generator (std::make_shared<WaveGenerator>())
{
    uniqueId = effectTypeId;
    outputBuffer.clear();
    getEnabledParam().setUnnormalisedValue (1.0f);
    setUsesDefaultPreset (false);

    auto& freq = addParam (std::make_unique<MidiParam> ("Freq", juce::NormalisableRange<float> (0.0f, 1.0f)));
    freq.setCurrentRange (1.0f / 64.0f, 1.0f);
    freq.setSkewForCentre (0.25);
    juce::NormalisableRange<float> beats (1.0f / 64.0f, 1.0f);
    // Puts a quarter measure at mid travel, in line with the default of 0.5: it lies 0.238 of the
    // way from 1/64 to 1, and 0.238 raised to this skew is 0.5.
    beats.skew = (float) (std::log (0.5) / std::log ((0.25 - 1.0 / 64.0) / (1.0 - 1.0 / 64.0)));
    freq.setRangeForMode (ParameterValueObject::beatModeIndex, beats, 0, false);
    freq.setRangeForMode (ParameterValueObject::pitchModeIndex, { -24.0f, 24.0f }, 0, false);
    // Beat mode carries the units: the rate counts measures of the transport.
    freq.setBeatQuantisation (5);
    freq.setUnits ("meas");
    freq.setUnnormalisedValue (0.25f);
    freq.setDefaultValue (0.5f, false);

    auto& amp = addParam (std::make_unique<MidiParam> ("Amp", juce::NormalisableRange<float> (0.0f, 1.0f)));
    amp.setUnits ("%");
    amp.setRange (0.0f, 100.0f);
    amp.setCurrentRange (0.0f, 100.0f);
    amp.setUnnormalisedValue (100.0f);
    amp.setDefaultValue (0.9f, true);

    auto& warp = addParam (std::make_unique<MidiParam> ("Warp", juce::NormalisableRange<float> (0.0f, 1.0f)));
    warp.setUnits ("%");
    warp.setRange (-100.0f, 100.0f);
    warp.setCurrentRange (-100.0f, 100.0f);
    warp.setUnnormalisedValue (0.0f);
    warp.setDefaultValue (0.5f, true);
    warp.setParamName ("Skew");

    auto& phase = addParam (std::make_unique<MidiParam> ("Phase", juce::NormalisableRange<float> (0.0f, 1.0f)));
    phase.setUnits (juce::String::fromUTF8 ("\xc2\xb0"));
    phase.setRange (-180.0f, 180.0f);
    phase.setCurrentRange (-180.0f, 180.0f);
    phase.getValueObject()->isInteger = true;
    phase.setUnnormalisedValue (0.0f);
    phase.setDefaultValue (0.5f, true);

    // In semitones above the master. 0 leaves hard sync off, and the top value 24 runs the slave
    // at four times the master's speed.
    auto& tone = addParam (std::make_unique<MidiParam> ("Tone", juce::NormalisableRange<float> (0.0f, 1.0f)));
    tone.setRange (0.0f, 24.0f);
    tone.setCurrentRange (0.0f, 24.0f);
    tone.getValueObject()->isInteger = true;
    tone.setUnnormalisedValue (0.0f);
    tone.setDefaultValue (0.0f, true);
    tone.setParamName ("Tear");

    // Chooses the step tables used under hard sync, so it changes nothing in the samples while the
    // sync ratio is 1.
    auto& depth = addParam (std::make_unique<MidiParam> ("Tone Depth", juce::NormalisableRange<float> (0.0f, 1.0f)));
    depth.setUnits ("%");
    depth.setDefaultValue (0.5f, true);
    depth.setRange (0.0f, 100.0f);
    depth.setCurrentRange (0.0f, 100.0f);
    depth.setSkew (0.5);
    depth.setDefaultValue (0.5f, true);
    depth.getValueObject()->isInteger = true;
    depth.setParamName ("Tone");

    auto& pitch = addParam (std::make_unique<MidiParam> ("Pitch Offset", juce::NormalisableRange<float> (0.0f, 1.0f)));
    pitch.setUnits ("semis");
    pitch.setRange (-24.0f, 24.0f);
    pitch.setCurrentRange (-24.0f, 24.0f);
    pitch.getValueObject()->isInteger = true;
    pitch.setUnnormalisedValue (0.0f);
    pitch.setDefaultValue (0.5f, true);

    // Attached after all parameters exist, because changeListenerCallback compares its source with
    // each of them in turn.
    for (int i = 0; i < getNumParams(); ++i)
        getParam (i)->addChangeListener (this);

    generator->waveType = 0;
    registerParameters();

    valueQueue = new LockFreeQueue();
    valueQueue->setSize (1024);
    // The units were set before the listener was attached, so the decibel flag is worked out once
    // by hand.
    updateAmpUnits();
}

WaveGenProcessor::~WaveGenProcessor()
{
    // Undoes the constructor's registration, so that no parameter can call back into an object
    // being destroyed.
    for (int i = 0; i < getNumParams(); ++i)
        getParam (i)->removeChangeListener (this);

    stopWorkerThreads();
}

juce::AudioBuffer<float> WaveGenProcessor::outputView (int numSamples) noexcept
{
    // The view refers to outputBuffer's memory and owns none, so it is valid only until
    // prepareInternal resizes that buffer. A request longer than the buffer is cut to its length.
    return juce::AudioBuffer<float> (outputBuffer.getArrayOfWritePointers(), 2, juce::jlimit (0, outputBuffer.getNumSamples(), numSamples));
}

const float* WaveGenProcessor::renderForOwner (juce::AudioPlayHead* ownerPlayHead, int numSamples, juce::MidiBuffer& midi) noexcept
{
    // The owner's play head is taken only when the oscillator has none yet; one set earlier stays.
    if (getStoredPlayHead() == nullptr && ownerPlayHead != nullptr)
        setPlayHead (ownerPlayHead);

    auto view = outputView (numSamples);
    processNestedBlock (view, midi);
    // Points into outputBuffer, so the caller must use the samples before the next render or
    // prepare overwrites them.
    return outputBuffer.getReadPointer (0);
}

//==============================================================================
void WaveGenProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    // Even a block size of 0 leaves room for one sample, so the buffer is never empty after a
    // prepare.
    maxBlock = juce::jmax (1, maxBlock);
    outputBuffer.setSize (2, maxBlock, false, true, true);
    setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    generator->setSampleRate ((float) sampleRate);
    // Tables ready before the first block, so the audio thread only reads them.
    generator->refreshWavetable();
    BandLimitedStepSet::getInstance();

    correctFreqUnits();
    updateAmpUnits();
    // Must come before the increment smoother is set below, which starts from the target stored
    // here.
    updateFrequency();

    // A ramp of 50 ms: 2400 samples at 48 kHz.
    const int ramp = juce::jmax (0, (int) std::floor (0.05 * sampleRate));

    for (auto* s : { &ampSmoothers[0], &ampSmoothers[1], &incrementSmoother, &phaseOffsetSmoother })
    {
        s->reset (ramp);
        // Jumps straight to the target, so the first block does not glide from values of an
        // earlier run.
        s->setCurrentAndTargetValue (s->getTargetValue());
    }

    incrementSmoother.setCurrentAndTargetValue (incrementTarget.load());
    slavePhase = 0.0;
    // One value per millisecond: 48 samples at 48 kHz. Rates below 2000 Hz would give 0 or 1, so
    // there each sample is queued.
    const int decimation = (int) (sampleRate * 0.001);
    queueDecimation = decimation < 2 ? 1 : decimation;

    for (auto& s : slots)
        s.clear();
}

void WaveGenProcessor::processInternal (juce::AudioBuffer<float>& block, juce::MidiBuffer&)
{
    // Limited by both buffers, as a host block may be longer than the one prepared for.
    const int n = juce::jmin (block.getNumSamples(), outputBuffer.getNumSamples());
    generator->stereo.store (false, std::memory_order_relaxed);
    renderBlock (n);

    // Channel 0 gets the left output, and every further channel the right. A block made by
    // outputView already is outputBuffer, and the pointer test spares copying it onto itself.
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        if (block.getReadPointer (ch) != outputBuffer.getReadPointer (juce::jmin (ch, 1)))
            block.copyFrom (ch, 0, outputBuffer, juce::jmin (ch, 1), 0, n);
}

//==============================================================================
double WaveGenProcessor::getFrequencyHz() const noexcept
{
    return frequencyHzAt (ModulatorSupport::readTransport (shared->playHead));
}

// Collects everything the rate depends on in one comparable value, so takeFrequencyAt can tell
// whether it moved. The const_cast is there only to call getParam; the parameter is just read.
WaveGenProcessor::RateInputs WaveGenProcessor::rateInputsAt (const ModulatorSupport::Transport& t) const noexcept
{
    auto* freq = const_cast<WaveGenProcessor*> (this)->getParam (freqIndex);
    const auto* vo = freq->getValueObject();
    RateInputs in;
    in.deviceRunning = shared->deviceSetup.sampleRate.get() != 0.0;
    in.value = freq->getModulatedValue();
    in.mode = vo != nullptr ? vo->activeMode.load() : ParameterValueObject::unquantisedModeIndex;
    in.sampleRate = getSampleRate();

    // Only what the mode reads, so that nothing else forces the rate to be worked out again.
    if (in.mode == ParameterValueObject::beatModeIndex)
    {
        in.bpm = t.bpm;
        in.beatsPerBar = t.beatsPerBar;
    }
    else if (in.mode == ParameterValueObject::pitchModeIndex)
    {
        const auto& range = freq->getCurrentRange();
        in.rangeStart = range.start;
        in.rangeEnd = range.end;
    }

    return in;
}

double WaveGenProcessor::frequencyHzOf (const RateInputs& in) noexcept
{
    if (in.mode == ParameterValueObject::beatModeIndex)
        return measuresToHz (in.value, in.bpm, in.beatsPerBar);

    if (in.mode == ParameterValueObject::pitchModeIndex)
    {
        // A range such as -24..24 holds offsets from note 60, while a higher one holds note
        // numbers. Offset 0 gives note 60, nine semitones below 69, hence 440 x 2^(-9/12) = 261.6
        // Hz. The cast drops fractions, so 0.7 still sounds note 60.
        const int note = in.rangeStart <= 0.0f && in.rangeEnd <= 24.0f ? (int) (in.value + 60.0f) : (int) in.value;
        return 440.0 * std::exp2 ((note - 69) / 12.0);
    }

    return in.value;
}

double WaveGenProcessor::frequencyHzAt (const ModulatorSupport::Transport& t) const noexcept
{
    return frequencyHzOf (rateInputsAt (t));
}

// Radians per sample, or nothing when there is no usable rate, in which case storeIncrement keeps
// the last one. 2 Hz at 48 kHz give 2 / 48000 x 2 pi = 0.000262.
std::optional<float> WaveGenProcessor::incrementFor (const RateInputs& in) noexcept
{
    if (! in.deviceRunning)
        return {};

    const double f = frequencyHzOf (in);

    // Tested here because jlimit would let NaN through; an infinite frequency is simply limited to
    // 20000.
    if (std::isnan (f))
        return {};

    const double rate = in.sampleRate > 0.0 ? in.sampleRate : 44100.0;
    return (float) (juce::jlimit (0.001, 20000.0, f) / rate * genTwoPiD);
}

void WaveGenProcessor::updateFrequency() noexcept
{
    // For calls outside the render. It leaves blockRate alone, which takeFrequencyAt changes
    // during a block without any lock.
    updateFrequencyAt (ModulatorSupport::readTransport (shared->playHead));
}

void WaveGenProcessor::updateFrequencyAt (const ModulatorSupport::Transport& t) noexcept
{
    storeIncrement (incrementFor (rateInputsAt (t)));
}

void WaveGenProcessor::takeFrequencyAt (const ModulatorSupport::Transport& t) noexcept
{
    // Worked out again only when what it comes from moved; stored every block all the same,
    // so a rate the message thread set meanwhile is replaced as before.
    if (const auto in = rateInputsAt (t); ! blockRate.has_value() || ! (blockRate->first == in))
        blockRate.emplace (in, incrementFor (in));

    storeIncrement (blockRate->second);
}

void WaveGenProcessor::storeIncrement (std::optional<float> increment) noexcept
{
    if (! increment.has_value())
        return;

    // Stored only when it moves: every block stores the same value, and each locked store
    // waits for the block's samples to drain from the store buffer.
    if (incrementTarget.load (std::memory_order_relaxed) != *increment)
        incrementTarget.store (*increment);

    generator->setFrequency (*increment);
}

void WaveGenProcessor::correctFreqUnits()
{
    auto& freq = *getParam (freqIndex);
    const auto* vo = freq.getValueObject();

    if (vo == nullptr)
        return;

    const int mode = vo->activeMode.load();
    const char* expected = mode == ParameterValueObject::beatModeIndex ? "meas" : mode == ParameterValueObject::pitchModeIndex ? "semis" : "Hz";

    // This runs inside the change callback, so the units are written only when they differ; should
    // setUnits notify in turn, the next pass finds nothing to do.
    if (freq.getUnits() != expected)
        freq.setUnits (expected);
}

void WaveGenProcessor::updateAmpUnits()
{
    // Kept as a flag so that the render need not compare strings.
    ampInDecibels = getParam (ampIndex)->getUnits() == "dB";
}

//==============================================================================
void WaveGenProcessor::scheduleStep (double time, float height, float tableIndex) noexcept
{
    // A slot is free when delay and position are both negative, waiting when only delay is 0 or
    // more, and playing when position is 0 or more. A step within 0.001 sample of a waiting one is
    // added to it, so both share a slot and the first one's table index.
    for (auto& s : slots)
        if (s.delay >= 0.0 && s.position < 0.0 && std::abs (s.delay - time) < 0.001)
        {
            s.gainLeft += height;
            s.gainRight += height;
            return;
        }

    StepSlot* target = nullptr;

    for (auto& s : slots)
        if (s.delay < 0.0 && s.position < 0.0)
        {
            target = &s;
            break;
        }

    // With no slot free, the one with the smaller delay gives way. A playing slot has delay -1, so
    // it is replaced before a waiting one; if both play, the first goes.
    if (target == nullptr)
        target = slots[0].delay <= slots[1].delay ? &slots[0] : &slots[1];

    // Time counts samples from the start of the block. Position -1 marks the slot as waiting until
    // applyBandLimitedSteps reaches that time.
    target->delay = time;
    target->position = -1.0;
    target->gainLeft = target->gainRight = height;
    target->tableIndex = tableIndex;
}

void WaveGenProcessor::renderBlock (int n) noexcept
{
    n = juce::jlimit (0, outputBuffer.getNumSamples(), n);

    if (n == 0)
        return;

    // One read of the transport serves the rate, the tempo and the start.
    const auto position = shared->playHead.getPosition();
    const auto t = ModulatorSupport::readTransport (position);
    // Before the phase is aligned below, so that the alignment uses the increment for the current
    // tempo.
    takeFrequencyAt (t);

    const bool playing = position.hasValue() && position->getIsPlaying();

    // Only the change from stopped to playing aligns the phase, and only for a rate in measures.
    // At 2 Hz and 48 kHz, starting at sample 60000 means 2.5 cycles, so the phase becomes pi. The
    // product is taken in double, as a float would lose the phase late in a song.
    if (playing != lastPlaying && playing && ModulatorSupport::isInMeasures (*getParam (freqIndex)))
    {
        // The phase the oscillator would have reached had it run from time 0.
        const auto samples = position->getTimeInSamples().orFallback (0);
        const double phase = std::fmod ((double) incrementTarget.load() * (double) samples, genTwoPiD);
        masterPhase = ModulatorSupport::wrapTwoPi ((float) phase);
        slavePhase = masterPhase;
    }

    lastPlaying = playing;

    // Block-start targets: what the message thread changed is taken here, once.
    float gain;

    if (ampInDecibels.load (std::memory_order_relaxed))
    {
        const float db = getParam (ampIndex)->getModulatedValue();
        // -6 dB give 10^-0.3 = 0.501. From -100 dB down the gain is exactly 0.
        gain = db > -100.0f ? std::pow (10.0f, 0.05f * db) : 0.0f;
    }
    else
    {
        gain = getParam (ampIndex)->getValue();
    }

    // A value that is not finite becomes silence, so it can never enter the smoothers.
    gain = juce::jlimit (0.0f, 1.0f, finiteOr (gain, 0.0f));
    ampSmoothers[0].setTargetValue (gain);
    ampSmoothers[1].setTargetValue (gain);
    phaseOffsetSmoother.setTargetValue (finiteOr (getParam (phaseIndex)->getModulatedValue(), 0.0f) / 180.0f * pi);
    incrementSmoother.setTargetValue (incrementTarget.load (std::memory_order_relaxed));

    // A host moves Warp without a change message, so the block takes it from the knob too.
    if (const float skew = juce::jlimit (-1.0f, 1.0f, finiteOr (getParam (warpIndex)->getModulatedValue() / 100.0f, 0.0f));
        generator->skew.load (std::memory_order_relaxed) != skew)
        generator->skew.store (skew, std::memory_order_relaxed);

    const float tone = juce::jlimit (0.0f, 48.0f, finiteOr (getParam (toneIndex)->getModulatedValue(), 0.0f));

    // The power is worked out again only when the setting moved.
    if (tone != lastToneSemitones)
    {
        lastToneSemitones = tone;
        // 12 semitones give a ratio of 2, and 7 give 1.498.
        syncRatio = std::exp2 (tone / 12.0);
    }

    const double r = syncRatio;
    // A ratio of 1 would restart the slave where it already is, so sync stays off there and no
    // steps are scheduled.
    const bool hardSync = r > 1.001;
    const float toneDepth = juce::jlimit (0.0f, 100.0f, finiteOr (getParam (toneDepthIndex)->getModulatedValue(), 0.0f));

    if (const float depth = 100.0f - toneDepth; generator->blepOvertoneDepth.load (std::memory_order_relaxed) != depth)
        generator->blepOvertoneDepth = depth;

    // Full depth gives table 0, 50 % gives 3 and no depth gives 6. Values in between blend two
    // neighbouring tables.
    const float tableIndex = juce::jmin (6.0f - 6.0f * toneDepth / 100.0f, 9.0f);
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;
    // The increment turned back into hertz: at 2 Hz a playing step moves on two table entries per
    // sample. One value serves the whole block.
    tableIncrement = (double) incrementSmoother.getCurrentValue() * rate / genTwoPiD;

    // Comes before makeLookup, so the lookup is made from the updated table.
    generator->updateWavetable();
    const auto lookup = generator->makeLookup (1.0f, lookupCache);

    float* left = outputBuffer.getWritePointer (0);
    float* right = outputBuffer.getWritePointer (1);
    float master = masterPhase;
    double slave = slavePhase;

    // Settled smoothers, the usual case: the same arithmetic with the smoothed values held
    // in registers, the phases worked out first (into the right channel) and the table
    // read for all of them after, so the reads of many samples overlap.
    const bool settled = ! phaseOffsetSmoother.isSmoothing() && ! incrementSmoother.isSmoothing()
                         && ! ampSmoothers[0].isSmoothing() && ! ampSmoothers[1].isSmoothing();

    if (settled)
    {
        const float o = phaseOffsetSmoother.getCurrentValue();
        const float k = incrementSmoother.getCurrentValue();
        const double slaveStep = r * (double) k;
        float* phases = right;

        if (! hardSync)
        {
            // The sums of the sample-by-sample additions, without their chain.
            master = PhaseAccumulation::run (master, k, genTwoPi, phases, n);
            // The slave is not heard without sync, but it keeps moving so that it has a running
            // phase when sync comes on.
            slave = PhaseAccumulation::advance (slave, slaveStep, genTwoPiD, n);

            offsetPhases (phases, o, n);
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const float previousMaster = master;
                const double previousSlave = slave;
                master += k;
                slave += slaveStep;

                if (master >= genTwoPi)
                {
                    master = std::fmod (master, genTwoPi);

                    // k is the divisor below, so an increment of 0 must not get here.
                    if (k > 0.0f)
                    {
                        // The share of this sample step at which the master reached 2 pi. From 6.2
                        // with k = 0.2 it is (6.2832 - 6.2) / 0.2 = 0.416.
                        const double w = (genTwoPiD - (double) previousMaster) / (double) k;
                        // a is the waveform where the slave had got to at that moment, b the
                        // waveform at its restart. Their difference is the height of the jump to
                        // be smoothed.
                        const float a = WaveGenerator::sampleAt (lookup, (float) std::fmod (r * k * w + previousSlave + o + genTwoPiD, genTwoPiD));
                        const float b = WaveGenerator::sampleAt (lookup, (float) std::fmod ((double) o + genTwoPiD, genTwoPiD));
                        scheduleStep (w + i, (a - b) * ampSmoothers[0].getCurrentValue(), tableIndex);
                        // The slave restarts at the crossing, not at the sample, so it has already
                        // covered r times what the master has since then: with r = 2 and master
                        // 0.117 it stands at 0.234.
                        slave = r * (double) master;
                    }
                }

                phases[i] = (float) wrapPhase ((double) o + slave + genTwoPiD);
            }
        }

        // phases and right are the same memory, so sampleRun has to take each phase before it
        // writes that sample's right output.
        WaveGenerator::sampleRun (lookup, phases, left, right, ampSmoothers[0].getCurrentValue(), ampSmoothers[1].getCurrentValue(), n);
    }
    else
    {
        // The same steps as the settled path, with the smoothers advanced once per sample. A
        // change to the sync arithmetic has to be made in both, or the sound would differ while a
        // knob moves.
        for (int i = 0; i < n; ++i)
        {
            const float o = phaseOffsetSmoother.getNextValue();
            const float k = incrementSmoother.getNextValue();
            const float previousMaster = master;
            const double previousSlave = slave;
            master += k;
            bool wrapped = false;

            if (master >= genTwoPi)
            {
                master = std::fmod (master, genTwoPi);
                wrapped = true;
            }

            slave += r * (double) k;
            double used;

            if (! hardSync)
            {
                if (slave >= genTwoPiD)
                    slave = std::fmod (slave, genTwoPiD);

                used = master;
            }
            else
            {
                if (wrapped && k > 0.0f)
                {
                    const double w = (genTwoPiD - (double) previousMaster) / (double) k;
                    const float a = WaveGenerator::sampleAt (lookup, (float) std::fmod (r * k * w + previousSlave + o + genTwoPiD, genTwoPiD));
                    const float b = WaveGenerator::sampleAt (lookup, (float) std::fmod ((double) o + genTwoPiD, genTwoPiD));
                    // Reads the gain without advancing it; getNextValue below makes the one
                    // advance for this sample.
                    scheduleStep (w + i, (a - b) * ampSmoothers[0].getCurrentValue(), tableIndex);
                    slave = r * (double) master;
                }

                used = slave;
            }

            const auto p = (float) wrapPhase ((double) o + used + genTwoPiD);
            const float value = WaveGenerator::sampleAt (lookup, p);
            left[i] = ampSmoothers[0].getNextValue() * value;
            right[i] = ampSmoothers[1].getNextValue() * value;
        }
    }

    masterPhase = master;

    // fmod gives back any phase already inside its range, as it nearly always is.
    if (! (slave >= 0.0 && slave < genTwoPiD * 1024.0))
        slave = std::isfinite (slave) ? std::fmod (slave, genTwoPiD * 1024.0) : 0.0;

    slavePhase = slave;

    // Runs after the samples are written, because the steps are added on top of them.
    if (hardSync)
        applyBandLimitedSteps (left, right, n);

    // The count starts again with each block, so its first sample is always queued: a block of 64
    // with a step of 48 sends samples 0 and 48.
    for (int i = 0; i < n; i += queueDecimation)
        valueQueue->pushSingle (-left[i]);

    // A figure for the picture only: no order to keep, so no locked store.
    generator->displayPhase.store (masterPhase, std::memory_order_relaxed);
}

void WaveGenProcessor::applyBandLimitedSteps (float* left, float* right, int n) noexcept
{
    const auto& set = BandLimitedStepSet::getInstance();

    for (auto& slot : slots)
    {
        if (slot.delay < 0.0 && slot.position < 0.0)
            continue;

        // Splits the index into a table and a blend: 3.4 mixes tables 3 and 4, with 0.4 of the way
        // towards table 4.
        const int j = (int) slot.tableIndex;
        const float f = slot.tableIndex - (float) j;
        const auto* a = set.getStep (j);
        const auto* b = set.getStep (j + 1);

        if (a == nullptr || b == nullptr || a->length < 1 || b->length < 1)
        {
            slot.clear();
            continue;
        }

        // The blend needs both tables, so the shorter one sets the length.
        const int length = juce::jmin (a->length, b->length);

        // A pair too long for the work table cannot be applied: drop the step rather than keep a stale one.
        if (length < 2 || length > (int) stepWork.size())
        {
            slot.clear();
            continue;
        }

        // The last tenth fades out, so the step ends near zero instead of breaking off. With
        // length 200 the fade starts at 180, halves entry 190 and leaves 0.05 of entry 199.
        const int fadeStart = (int) ((float) length * 0.9f);

        for (int k = 0; k < length; ++k)
        {
            float v = a->table[(size_t) k] + f * (b->table[(size_t) k] - a->table[(size_t) k]);

            if (k >= fadeStart)
                v *= 1.0f - (float) (k - fadeStart) / (float) (length - fadeStart);

            // The work table is shared by the slots, so it is filled again for each before its
            // samples are added.
            stepWork[(size_t) k] = v;
        }

        for (int i = 0; i < n; ++i)
        {
            if (slot.position < 0.0)
            {
                // The delay falls by 1 per sample. A step due at 10.25 waits through samples 0 to
                // 9 and starts on sample 10 at position 1 - 0.25 = 0.75.
                if (slot.delay >= 1.0)
                {
                    slot.delay -= 1.0;
                    continue;
                }

                slot.position = 1.0 - slot.delay;
                slot.delay = -1.0;
            }

            const int p = (int) slot.position;

            // The interpolation reads entry p + 1, so the step is over at the last entry and the
            // slot becomes free.
            if (p >= length - 1)
            {
                slot.clear();
                break;
            }

            const float v = stepWork[(size_t) p] + (float) (slot.position - p) * (stepWork[(size_t) p + 1] - stepWork[(size_t) p]);
            left[i] += v * slot.gainLeft;

            // If both pointers name one channel, the step must not be added twice.
            if (right != left)
                right[i] += v * slot.gainRight;

            // The position stays in the slot, so a step longer than the rest of the block goes on
            // in the next one.
            slot.position += tableIncrement;
        }
    }
}

//==============================================================================
void WaveGenProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    InternalPlugin::changeListenerCallback (source);

    auto is = [&] (int index) { return source == static_cast<juce::ChangeBroadcaster*> (getParam (index)); };

    if (is (warpIndex))
    {
        generator->skew = juce::jlimit (-1.0f, 1.0f, finiteOr (getParam (warpIndex)->getModulatedValue() / 100.0f, 0.0f));
        // Called here, outside the render, after the new skew is stored, so the table follows it.
        generator->refreshWavetable();
    }
    else if (is (phaseIndex))
    {
        generator->setPhaseTarget (getParam (phaseIndex)->getModulatedValue() / 180.0f * pi);
    }
    else if (is (freqIndex))
    {
        // The units are corrected first, then the rate is worked out for the mode now active.
        correctFreqUnits();
        updateFrequency();
    }
    else if (is (toneIndex))
    {
        const float semitones = getParam (toneIndex)->getModulatedValue();
        generator->hardSync = true;
        // The generator keeps its own copy of the ratio; the render takes its ratio from the
        // parameter at the next block.
        generator->toneRatio = std::exp2 (semitones / 12.0f);
        generator->toneOffset = semitones;
        generator->refreshWavetable();
        updateFrequency();
    }
    else if (is (pitchOffsetIndex))
    {
        const float ratio = generator->toneRatio.load();
        const float semitones = (ratio > 0.0f && std::isfinite (ratio) ? 12.0f * std::log2 (ratio) : 0.0f) + getParam (pitchOffsetIndex)->getModulatedValue();
        generator->toneRatio = std::exp2 (juce::jlimit (-48.0f, 48.0f, semitones) / 12.0f);
        generator->refreshWavetable();
    }
    else if (is (ampIndex))
    {
        updateAmpUnits();
    }

    // Passed on for every source, so listeners of the oscillator need not listen to each
    // parameter.
    sendChangeMessage();
}

void WaveGenProcessor::loadExtraState (juce::ValueTree tree)
{
    auto child = tree.getOrCreateChildWithName ("WaveGenProcessor", nullptr);
    generator->loadState (child);

    // A damaged state must not leave settings the audio thread cannot use.
    if (const int type = generator->waveType.load(); type < 0 || type > 1000)
        generator->waveType = 0;

    // The ratio must be finite and above 0, since its logarithm is taken when the pitch offset
    // changes. Ratio and offset are reset together, as 0 semitones and a ratio of 1 mean the same.
    if (! std::isfinite (generator->toneRatio.load()) || generator->toneRatio.load() <= 0.0f)
    {
        generator->toneRatio = 1.0f;
        generator->toneOffset = 0.0f;
    }

    // Only after the checks, so the table is built from the corrected settings.
    generator->refreshWavetable();
    sendChangeMessage();
}

void WaveGenProcessor::saveExtraState (juce::ValueTree tree)
{
    // A ValueTree is a handle to shared data, so what is written to the child lands in the
    // caller's tree although it is passed by value. loadExtraState looks for the same child name.
    auto child = tree.getOrCreateChildWithName ("WaveGenProcessor", nullptr);
    generator->saveState (child);
}
