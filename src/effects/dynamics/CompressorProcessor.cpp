/*
 * Compresses or expands audio with gains worked out from a separate detector signal, while the
 * audio itself passes through a half-second ring that provides look-ahead. A block goes through
 * processInternal in a fixed order: pre-gain, ring write, detector signal, equaliser, level
 * detector, ring read, gains, level history, make-up. The stages share scratch storage sized in
 * prepareInternal, which must therefore run first: detectorStorage holds the detector signal in
 * channels 0 and 1 and the untouched source in 2, midSideStorage holds mid and side in 0 and 1 and
 * meter levels in 2 and 3. Modes and sources are atomics, read afresh while a block is processed.
 */
#include "CompressorProcessor.h"

#include "dsp/RingWithRamp.h"
#include "dsp/SmoothedGain.h"
#include "dsp/TempoConversions.h"
#include "dsp/VectorMaths.h"
#include "modulation/ModulatorSupport.h"

#include <cmath>
#include <cstring>

namespace
{
/** A default in units; the parameter hands it to hosts on its skewed scale, so a
    reset lands on that value. */
void setDefaultInUnits (MidiParam& p, float value)
{
    p.setDefaultValue (value, false);
}

MidiParam& addRanged (ObjectWithParamArray& owner, const char* name, float lo, float hi, const char* units = "")
{
    auto& p = owner.addParam (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (lo, hi)));

    if (*units != 0)
        p.setUnits (units);

    return p;
}

MidiParam& addToggle (ObjectWithParamArray& owner, const char* name, float defaultValue)
{
    auto& p = owner.addParam (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 1.0f, 1.0f)));
    p.getValueObject()->isInteger = true;
    p.buttonMode = 1;
    p.setDefaultValue (defaultValue, true);
    // A toggle starts at 0 whatever its default: "Use Peak" is added with a default of 1 but
    // begins switched off, and a reset turns it on.
    p.setValueInternal (0.0f, false);
    return p;
}

// Levels of -100 dB or less become exactly 0, while the lowest PostGain, -80 dB, still passes a
// gain of 0.0001.
float dbToGain (float db) noexcept { return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f; }

// Wraps the first channels of a storage buffer without copying samples. The result points into the
// storage, so it must not outlive it or be kept across a setSize, and n must not exceed the
// storage's length. Asking for more channels than exist gives those that exist.
juce::AudioBuffer<float> view (juce::AudioBuffer<float>& storage, int channels, int n) noexcept
{
    return { storage.getArrayOfWritePointers(), juce::jmin (channels, storage.getNumChannels()), n };
}
} // namespace

CompressorProcessor::CompressorProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true)
                          .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true)),
      inputHistoryQueue (new LockFreeQueue()), outputHistoryQueue (new LockFreeQueue())
{
    uniqueId = effectTypeId;
    equaliser.setLoadsDefaultPreset (false);
    // The detector must see the peaks the thresholds act on: no limiter, and no fade-in.
    equaliser.getLimiter().enabled = false;
    equaliser.startPostGainAtTarget();
    // The equaliser only shapes what the detector hears: rounding-level differences are
    // far below what the level readings resolve.
    equaliser.setBandsMayRound (true);

    for (auto* q : { inputHistoryQueue.get(), outputHistoryQueue.get() })
        q->setSize (1000);

    // The starting values set below may differ from the defaults: Attack starts at 1 ms but resets
    // to 5 ms, Release starts at 50 ms but resets to 100 ms.
    addParam (std::make_unique<MidiParam> (enabledSwitch()));
    auto& mix = addParam (std::make_unique<MidiParam> (getMixParam()));
    mix.setValueInternal (1.0f, false);

    addRanged (*this, "PreGain", 0.0f, 20.0f, "dB").setUnnormalisedValue (0.0f);

    auto& threshold = addRanged (*this, "Threshold", -60.0f, 0.0f, "dB");
    setDefaultInUnits (threshold, -12.0f);

    addRanged (*this, "Ratio", 0.1f, 1.0f).setUnnormalisedValue (0.5f);

    auto& attack = addRanged (*this, "Attack", 0.01f, 400.0f, "ms");
    attack.setSkew (0.1);
    setDefaultInUnits (attack, 5.0f);
    attack.setUnnormalisedValue (1.0f);

    auto& release = addRanged (*this, "Release", 0.1f, 5000.0f, "ms");
    release.setSkewForCentre (500.0);
    setDefaultInUnits (release, 100.0f);
    release.setUnnormalisedValue (50.0f);

    auto& knee = addRanged (*this, "Knee", 0.0f, 1.0f);
    knee.setDefaultValue (0.5f, true);
    knee.setValueInternal (0.5f, false);

    addRanged (*this, "Lookahead", 0.0f, 10.0f, "ms").setUnnormalisedValue (0.0f);

    auto& post = addRanged (*this, "PostGain", -80.0f, 24.0f, "dB");
    // The range is lopsided around unity gain, 80 dB below and 24 dB above, so the skew puts 0 dB
    // at the middle of the travel.
    post.setSkewForCentre (0.0);
    setDefaultInUnits (post, 0.0f);
    post.setUnnormalisedValue (0.0f);

    addToggle (*this, "AutoMakeup", 0.0f).getValueObject()->setColour (juce::Colour (0xff800080), true);
    addToggle (*this, "Sidechain", 0.0f);

    auto& midSideParam = addParam (std::make_unique<MidiParam> ("Mid Side Mode", juce::NormalisableRange<float> (0.0f, 4.0f, 1.0f)));
    midSideParam.getValueObject()->isInteger = true;
    midSideParam.setDefaultValue (0.0f, true);
    midSideParam.setUnnormalisedValue (0.0f);

    auto& link = addRanged (*this, "Stereo Link", 0.0f, 100.0f, "%");
    link.setDefaultValue (0.0f, true);
    link.setUnnormalisedValue (0.0f);

    addToggle (*this, "AutoRelease", 0.0f).getValueObject()->setColour (juce::Colour (0xff800080), true);
    addToggle (*this, "Use Peak", 1.0f).getValueObject()->setColour (juce::Colour (0xfff5f5f5), true);

    for (const char* name : { "Soft Clip", "Saturation", "TanH Saturation" })
    {
        // Saved and restored, switched by the editor; the processing does not read them.
        auto& p = addRanged (*this, name, 0.0f, 100.0f, "%");
        p.setDefaultValue (0.0f, true);
        p.setUnnormalisedValue (0.0f);
        p.setActive (false);

        if (juce::String (name) == "Soft Clip")
            p.getValueObject()->setColour (juce::Colour (0xffffff00), true);
    }

    // Built on the equaliser's own switch, because processInternal asks that switch and not this
    // parameter whether to filter the detector signal.
    addParam (std::make_unique<MidiParam> ("Enable EQ", equaliser.getEnabledSwitch())).setParamName ("Enable EQ");

    // A new instance starts at -15 dB, although the default given above, where a reset lands, is
    // -12 dB.
    threshold.setUnnormalisedValue (-15.0f);
    registerParameters();
}

// The body runs before any member is destroyed, so the deferred latency update and the worker
// threads are stopped while everything they may touch still exists.
CompressorProcessor::~CompressorProcessor()
{
    latencyUpdate.cancel();
    stopWorkerThreads();
}

// The equaliser is run from inside processInternal, so it is handed the play head here along with
// the base class.
void CompressorProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    equaliser.setPlayHead (newPlayHead);
}

// Reads the value with modulation applied, in the parameter's own units. An index without a
// published parameter reads as 0 instead of being dereferenced.
float CompressorProcessor::paramValue (int index) const noexcept
{
    auto* p = getPublishedParams()[index];
    return p != nullptr ? p->getModulatedValue() : 0.0f;
}

// Ten milliseconds of samples, 480 at 48000. The minimum of 1 keeps applyMakeup from dividing by 0
// and lets its loop advance.
int CompressorProcessor::makeupPeriod() const noexcept
{
    return juce::jmax (1, (int) (getSampleRate() * 0.01));
}

// Turns the look-ahead in ms into whole samples: 5 ms at 48000 gives 240. The cast to float comes
// before the one to int, so a product a hair too small, such as 239.9999999, rounds to 240 instead
// of being cut to 239. The latency told to the host and the read offset in processInternal both
// come from here, which keeps them in step.
int CompressorProcessor::lookaheadSamples() const noexcept
{
    return (int) (float) (paramValue (lookaheadIndex) * (double) sharedState().deviceSetup.sampleRate / 1000.0);
}

void CompressorProcessor::parameterValueChanged (int, float)
{
    // Any thread may change a parameter, the audio thread included: the host hears of the
    // latency from the message thread.
    if (sharedState().deviceSetup.sampleRate == 0)
        return;

    // Stored before the trigger, so that the update it sets off can already find the new figure.
    wantedLatency.store (lookaheadSamples());
    latencyUpdate.trigger();
}

//==============================================================================
void CompressorProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    maxBlock = juce::jmax (1, maxBlock);

    // At 48000 the ring is 24000 samples long. If it already has that length, it keeps its
    // contents and write position, so preparing again at the same rate does not drop the audio
    // still waiting in it.
    if ((double) ring.getNumSamples() != sampleRate * 0.5)
    {
        ring.setSize (2, juce::jmax (1, (int) (sampleRate * 0.5)));
        ring.clear();
        ringWritePos = 0;
    }

    equaliser.prepareToPlay (sampleRate, maxBlock);

    // Four channels (main and side-chain) of the largest block, so no block grows them.
    for (auto* b : { &detectorStorage, &delayedStorage, &midSideStorage })
    {
        b->setSize (4, maxBlock, true, true, true);
    }

    detector.prepare (sampleRate, maxBlock);

    // The sums and the counter are cleared together, because the counter tells how much of the
    // current point the sums already hold.
    inputSums = outputSums = {};
    meterCounter = 0;

    // The make-up gain glides over 0.2 s, 9600 samples at 48000, in both the automatic and the
    // manual case.
    makeup.reset ((int) std::floor (sampleRate * 0.2));
    makeupCount = 0;
    makeupInput = makeupOutput = 0.0;

    wantedLatency.store (lookaheadSamples());
    // The host is told directly here, whereas a parameter change goes through latencyUpdate.
    setLatencySamples (wantedLatency.load());
}

void CompressorProcessor::setHistoryZoom (float pointsPerSecond) noexcept
{
    // The finite check comes first because jlimit would let a NaN through, as every comparison
    // with it is false; infinity also becomes 100 and not 2000. With the limits, a rate of 48000
    // gives between 24 and 2400 samples per history point.
    historyZoom.store (std::isfinite (pointsPerSecond) ? juce::jlimit (20.0f, 2000.0f, pointsPerSecond) : 100.0f);
}

// Gathers the settings afresh for each block and lets the detector fill its gain arrays, which
// applyGains then reads. The time constants use the device's rate, not the rate given to
// prepareInternal.
void CompressorProcessor::detectAndComputeGains (const juce::AudioBuffer<float>& detectorBuffer)
{
    CompressorDetector::Settings s;
    s.mode = compressorMode.load (std::memory_order_relaxed);
    s.threshold = paramValue (thresholdIndex);
    s.ratio = paramValue (ratioIndex);
    s.knee = paramValue (kneeIndex);
    s.usePeak = paramValue (usePeakIndex) != 0.0f;
    s.autoRelease = paramValue (autoReleaseIndex) != 0.0f;
    s.midSide = midSideMode.load (std::memory_order_relaxed);
    s.sharedRate = sharedState().deviceSetup.sampleRate;
    s.displayRate = historyZoom.load (std::memory_order_relaxed);

    if (auto* linkParam = getPublishedParams()[stereoLinkIndex])
        s.link = linkParam->getModulatedValueNormalised();

    const auto position = sharedState().playHead.getPosition();
    s.playing = position.hasValue() && position->getIsPlaying();

    // Times in beat mode hold measures.
    const auto transport = ModulatorSupport::readTransport (sharedState().playHead);
    // A missing parameter gives 0 ms, for which timeCoefficient returns 0.
    auto timeMs = [&] (int index)
    {
        auto* p = getPublishedParams()[index];

        if (p == nullptr)
            return 0.0;

        const double v = p->getModulatedValue();
        return ModulatorSupport::isInMeasures (*p) ? measuresToMs (v, transport.bpm, transport.beatsPerBar) : v;
    };

    s.attackMs = timeMs (attackIndex);
    s.releaseMs = timeMs (releaseIndex);

    detector.process (detectorBuffer.getArrayOfReadPointers(), detectorBuffer.getNumChannels(), detectorBuffer.getNumSamples(), s);
}

float CompressorProcessor::computeReduction (float level, float threshold, float ratio, float kneeHalfWidth, float kneeStart,
                                             float kneeEnd) const noexcept
{
    return computeCompressorReduction (compressorMode.load(), level, threshold, ratio, kneeHalfWidth, kneeStart, kneeEnd);
}

// Answers from the static curve alone, without attack or release, for a linear input level. With
// the threshold at -15 dB, a ratio of 0.5, no knee and downward compression, a level of 1.0 is 0
// dB, 15 dB over, and gives a cut of 7.5 dB. Zero or negative input reads as -100 dB, which keeps
// it away from the logarithm.
float CompressorProcessor::getGainReduction (float inputLevel) const
{
    const float db = inputLevel > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (inputLevel)) : -100.0f;
    const float t = paramValue (thresholdIndex), r = paramValue (ratioIndex);
    const auto knee = compressorKnee (compressorMode.load(), t, r, paramValue (kneeIndex));
    return computeReduction (db, t, r, knee.halfWidth, knee.startLevel, knee.endLevel);
}

void CompressorProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (enabledSwitch().getValue() == 0.0f)
        return;

    const auto position = sharedState().playHead.getPosition();
    const bool playing = position.hasValue() && position->getIsPlaying();
    const int c = buffer.getNumChannels();
    // The scratch buffers are not grown while processing, so n may not pass their prepared length.
    const int n = juce::jmin (buffer.getNumSamples(), detectorStorage.getNumSamples());

    if (n <= 0 || c <= 0)
        return;

    // Source: the side-chain (channels 2 and 3) when asked for and present.
    const int source = (c > 2 && paramValue (sidechainIndex) != 0.0f) ? 2 : 0;
    // If the source has no second channel, the left one serves twice: a mono buffer gives 0 and 0,
    // and three channels with the side-chain on give 2 and 2.
    const int sourceLeft = source, sourceRight = juce::jmin (source + 1, c - 1);
    // Only the automatic make-up reads the source before any gain: without it, no copy.
    const bool autoMakeup = paramValue (autoMakeupIndex) == 1.0f;

    // Taken before the pre-gain, so the automatic make-up also counters what the pre-gain adds.
    // Channel 2 is used because the detector signal overwrites 0 and 1 below; applyMakeup reads it
    // at the end of the block.
    if (autoMakeup)
        detectorStorage.copyFrom (2, 0, buffer, sourceLeft, 0, n);

    const float preGain = dbToGain (paramValue (preGainIndex));

    // Comes before both the ring and the detector, so the delayed audio and the signal that
    // decides its gains carry the same pre-gain.
    if (preGain != 1.0f)
        buffer.applyGain (0, n, preGain);

    writeRingWithRamp (ring, ringWritePos, buffer, 1.0f, 1.0f);

    auto detectorBuffer = view (detectorStorage, 2, n);
    fillDetector (buffer, detectorBuffer, sourceLeft, sourceRight);

    if (equaliser.getEnabledSwitch().getModulatedValue() != 0.0f)
        equaliser.processNestedBlock (detectorBuffer, midi);

    detectAndComputeGains (detectorBuffer);

    const int ringLength = ring.getNumSamples();
    const int lookahead = lookaheadSamples();
    // Adding the ring length keeps the remainder from going negative: at write position 100 with a
    // look-ahead of 240 in a ring of 24000, reading starts at 23860. It must be computed before
    // ringWritePos moves on, since it is counted from the start of this block.
    const int readPos = (ringWritePos - lookahead + ringLength) % ringLength;

    // Without look-ahead the ring gives back the block just written, which the buffer holds.
    if (lookahead != 0 || n > ringLength)
        readRingWithRamp (buffer, ring, readPos, 1.0f, 1.0f);

    ringWritePos = (ringWritePos + n) % ringLength;

    // The gains were derived from the undelayed block but multiply the delayed one. With 240
    // samples of look-ahead, the gain thus starts to move 240 samples before the peak that causes
    // it comes out.
    applyGains (buffer);

    // Placed between the gains and the make-up, so the output history shows the level change of
    // the curve without the make-up added to it.
    if (playing)
        pushHistoryLevels (buffer, readPos);

    applyMakeup (buffer, source, autoMakeup);

    // Done last, so the equalised detector signal is heard without compression or make-up gain, in
    // place of the first two channels.
    if (audition.load (std::memory_order_relaxed))
        for (int ch = 0; ch < juce::jmin (2, c); ++ch)
            buffer.copyFrom (ch, 0, detectorBuffer, ch, 0, n);
}

void CompressorProcessor::fillDetector (const juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& detectorBuffer, int sourceLeft,
                                        int sourceRight)
{
    const int n = detectorBuffer.getNumSamples();
    const float* l = buffer.getReadPointer (sourceLeft);
    const float* r = buffer.getReadPointer (sourceRight);
    float* d0 = detectorBuffer.getWritePointer (0);
    float* d1 = detectorBuffer.getWritePointer (1);
    const bool ms = midSideMode.load (std::memory_order_relaxed);
    // k is how much of the left/right difference survives. At link 0 the outputs are plain left
    // and right, at link 1 both are the mid signal. For l = 0.8, r = 0.4 and a link of 0.5, m is
    // 0.6, s is -0.2 and k is 0.5, giving 0.7 and 0.5. In mid/side mode the outputs are m and s
    // themselves and k plays no part.
    const float k = ms ? 0.0f : 1.0f - (getPublishedParams()[stereoLinkIndex] != nullptr
                                              ? getPublishedParams()[stereoLinkIndex]->getModulatedValueNormalised()
                                              : 0.0f);

    // Four samples at a time, each with the operations of the one-sample loop below.
    using vector_maths::Floats;
    int i = 0;

    for (; i + vector_maths::lanes <= n; i += vector_maths::lanes)
    {
        Floats lv, rv;
        // memcpy loads the lanes without requiring the channel pointers to be aligned for vectors.
        std::memcpy (&lv, l + i, sizeof (lv));
        std::memcpy (&rv, r + i, sizeof (rv));
        const Floats m = 0.5f * (lv + rv), s = 0.5f * (rv - lv);
        const Floats out0 = ms ? m : m - k * s, out1 = ms ? s : m + k * s;
        std::memcpy (d0 + i, &out0, sizeof (out0));
        std::memcpy (d1 + i, &out1, sizeof (out1));
    }

    for (; i < n; ++i)
    {
        const float m = 0.5f * (l[i] + r[i]), s = 0.5f * (r[i] - l[i]);
        d0[i] = ms ? m : m - k * s;
        d1[i] = ms ? s : m + k * s;
    }
}

// Multiplies the delayed audio by the detector's gains, either per channel or on its mid and side
// parts. The mid/side route needs two channels and changes only those; a mono buffer takes the
// per-channel route even with the mode on.
void CompressorProcessor::applyGains (juce::AudioBuffer<float>& buffer)
{
    const int c = buffer.getNumChannels();
    const int n = juce::jmin (buffer.getNumSamples(), detectorStorage.getNumSamples());
    const bool ms = midSideMode.load (std::memory_order_relaxed) && c >= 2;
    auto midSide = view (midSideStorage, 2, n);

    if (ms)
    {
        for (int i = 0; i < n; ++i)
        {
            const float l = buffer.getSample (0, i), r = buffer.getSample (1, i);
            midSide.setSample (0, i, 0.5f * (l + r));
            midSide.setSample (1, i, 0.5f * (r - l));
        }
    }

    if (! ms)
    {
        // Channels 2 and 3 reuse gains 0 and 1. The side-chain has to be processed too, because
        // with it as the source the automatic make-up measures its channel after the gains.
        for (int ch = 0; ch < c; ++ch)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch, 0), detector.getGains (ch % 2), n);
    }
    else
    {
        // A source other than 0 or 1 leaves its part unchanged.
        const int midBy = midSource.load (std::memory_order_relaxed), sideBy = sideSource.load (std::memory_order_relaxed);
        float* mid = midSide.getWritePointer (0);
        float* side = midSide.getWritePointer (1);

        if (midBy == 0 || midBy == 1)
            juce::FloatVectorOperations::multiply (mid, detector.getGains (midBy), n);

        if (sideBy == 0 || sideBy == 1)
            juce::FloatVectorOperations::multiply (side, detector.getGains (sideBy), n);

        // Undoes the split above: with side as half of right minus left, mid minus side is left
        // and mid plus side is right. The order of the operands must match that sign, or the
        // channels would swap.
        juce::FloatVectorOperations::subtract (buffer.getWritePointer (0), mid, side, n);
        juce::FloatVectorOperations::add (buffer.getWritePointer (1), mid, side, n);
    }
}

// Adds one point to each history queue every k samples, 480 at 48000 and 100 points per second.
// Each point is the RMS over the current and the previous stretch, 2k samples, so neighbouring
// windows overlap by half. The counter and sums carry over between blocks, so points keep their
// spacing whatever the block size.
void CompressorProcessor::pushHistoryLevels (const juce::AudioBuffer<float>& buffer, int readPos)
{
    const int c = buffer.getNumChannels();
    const int n = juce::jmin (buffer.getNumSamples(), detectorStorage.getNumSamples());
    const int k = (int) ((float) sharedState().deviceSetup.sampleRate / historyZoom.load (std::memory_order_relaxed));

    // k is 0 when the device rate is still 0, and the remainders below would then divide by zero.
    if (k > 0)
    {
        // The meters compare the delayed input with the output.
        auto delayed = view (delayedStorage, c, n);
        readRingWithRamp (delayed, ring, readPos, 1.0f, 1.0f);
        // In a mono buffer the right channel is the left again, so the two halves add up to the
        // full level.
        const int right = juce::jmin (1, c - 1);
        // Channels 2 and 3 of the mid/side storage are free: the meter inputs of the block.
        float* inLevel = midSideStorage.getWritePointer (2);
        float* outLevel = midSideStorage.getWritePointer (3);
        const float* d0 = delayed.getReadPointer (0);
        const float* d1 = delayed.getReadPointer (right);
        const float* o0 = buffer.getReadPointer (0);
        const float* o1 = buffer.getReadPointer (right);

        for (int i = 0; i < n; ++i)
        {
            inLevel[i] = 0.5f * std::abs (d1[i]) + 0.5f * std::abs (d0[i]);
            outLevel[i] = 0.5f * std::abs (o1[i]) + 0.5f * std::abs (o0[i]);
        }

        // The windows are read only where the counter is 0, so they take the samples up to
        // each such point in one push.
        auto toDb = [] (float rms) { return rms > 0.0f ? juce::jlimit (-60.0f, 20.0f, 20.0f * std::log10 (rms)) : -60.0f; };

        // A zoom change shortens or stretches the point being measured.
        meterCounter %= k;
        const auto sumOfSquares = [] (const float* x, int count)
        {
            double sum = 0.0;
            for (int j = 0; j < count; ++j)
                sum += (double) x[j] * (double) x[j];
            return sum;
        };
        const auto windowRms = [k] (const PointSums& p) { return (float) std::sqrt ((p.current + p.previous) / (2.0 * k)); };

        for (int i = 0; i < n;)
        {
            // With k = 480, a counter of 0 and a block of 512, the first run is 1 sample and
            // pushes a point, the second is 480 samples and pushes another, and the last 31 only
            // add to the sums. The counter ends at 32, so the next block reads its first point
            // after 449 samples.
            const int untilRead = (k - meterCounter) % k; // samples after i until the counter reads 0
            const int run = juce::jmin (n - i, untilRead + 1);
            inputSums.current += sumOfSquares (inLevel + i, run);
            outputSums.current += sumOfSquares (outLevel + i, run);

            if (run == untilRead + 1)
            {
                inputHistoryQueue->pushSingle (toDb (windowRms (inputSums)));
                outputHistoryQueue->pushSingle (toDb (windowRms (outputSums)));
                // The finished stretch becomes the older half of the next window, and a new one
                // starts from 0.
                inputSums = { 0.0, inputSums.current };
                outputSums = { 0.0, outputSums.current };
            }

            meterCounter = (meterCounter + run) % k;
            i += run;
        }
    }
}

void CompressorProcessor::applyMakeup (juce::AudioBuffer<float>& buffer, int source, bool autoMakeup)
{
    const int c = buffer.getNumChannels();
    const int n = juce::jmin (buffer.getNumSamples(), detectorStorage.getNumSamples());

    if (autoMakeup)
    {
        // The make-up follows the levels of periods of a fixed length that run on across
        // blocks; a new target takes effect from the sample after its period.
        const float* in = detectorStorage.getReadPointer (2);
        // Without a readable output channel, makeupOutput gains nothing. A period whose output sum
        // is 0 sets no target, so the previous gain stays in force.
        const float* out = ! buffer.hasBeenCleared() && source < c ? buffer.getReadPointer (source) : nullptr;
        const int period = makeupPeriod();

        for (int i = 0; i < n;)
        {
            // A run ends at the block or the period, whichever comes first. With a period of 480
            // and blocks of 512, the first block splits into 480 and 32, and the next begins with
            // the 448 that complete the period.
            const int run = juce::jmin (n - i, period - makeupCount);

            for (int j = i; j < i + run; ++j)
            {
                // Both sums are taken before this run is amplified. The output pointer looks into
                // the very buffer that applySmoothedGain changes, so the other order would feed
                // the make-up back into its own measurement.
                makeupInput += (double) in[j] * (double) in[j];

                if (out != nullptr)
                    makeupOutput += (double) out[j] * (double) out[j];
            }

            applySmoothedGain (makeup, buffer.getArrayOfWritePointers(), c, i, run);
            i += run;
            makeupCount += run;

            if (makeupCount >= period)
            {
                const double outRms = std::sqrt (makeupOutput / period);
                // The square root of the level ratio makes up half the loss in dB. An input RMS of
                // 0.4 and an output RMS of 0.1 give a ratio of 4 and a gain of 2, so about 12 dB
                // lost brings about 6 dB back. A zero output makes this infinite or NaN, which the
                // test below rejects.
                const double wanted = std::sqrt (std::sqrt (makeupInput / period) / outRms);

                // Near-silent output (expansion, gating) would ask for any gain at all: hold it to the PostGain range.
                if (outRms != 0.0 && std::isfinite (wanted))
                    makeup.setTargetValue ((float) juce::jmin (wanted, (double) dbToGain (maxMakeupGainDb)));

                makeupCount = 0;
                makeupInput = makeupOutput = 0.0;
            }
        }
    }
    else
    {
        // Uses the same smoother as the automatic branch, with PostGain as its target.
        makeup.setTargetValue (dbToGain (paramValue (postGainIndex)));
        applySmoothedGain (makeup, buffer.getArrayOfWritePointers(), c, 0, n);
    }
}

//==============================================================================
void CompressorProcessor::saveExtraState (juce::ValueTree tree)
{
    tree.setProperty ("compressorMode", compressorMode.load(), nullptr);
    tree.setProperty ("midCompBy", midSource.load(), nullptr);
    tree.setProperty ("sideCompBy", sideSource.load(), nullptr);
    tree.setProperty ("useMidSideMode", midSideMode.load(), nullptr);
    equaliser.saveExtraState (tree);
}

void CompressorProcessor::loadExtraState (juce::ValueTree tree)
{
    // Absent keys read as 0 or false, the side source included.
    auto sourceFrom = [&] (const char* key)
    {
        // Only 0, 1 and 2 are kept. Anything else, such as -1 or 5, becomes 2, which applyGains
        // takes as leaving that part unchanged.
        const int v = tree.getProperty (key);
        return juce::isPositiveAndNotGreaterThan (v, 2) ? v : 2;
    };

    compressorMode.store ((int) tree.getProperty ("compressorMode"));
    midSource.store (sourceFrom ("midCompBy"));
    sideSource.store (sourceFrom ("sideCompBy"));
    midSideMode.store ((bool) tree.getProperty ("useMidSideMode"));

    equaliser.loadExtraState (tree);
    // A stored "useLimiter" must not bring the detector's limiter back.
    equaliser.getLimiter().enabled = false;
}
