/*
 * Compresses or reshapes the band between two crossovers by a drawn curve and adds the untouched
 * outside back. A block passes through pre-gain, split, drive, detector, gain, recombination, post
 * gain or automatic make-up, and limiter, in pieces no longer than the prepared length. The
 * detector turns the driven band into an envelope, the curve turns the envelope into gains, and a
 * smoother rounds those off. Values set by the interface reach the audio thread as atomics,
 * parameters or acquired tables, and history points travel back through queues. Crossover
 * corrections that start off the message thread are handed to it.
 */
#include "TessalineAP.h"

#include "parameters/MySharedData.h"
#include "base/SharedConstants.h"
#include "dsp/TempoConversions.h"
#include "modulation/ModulatorSupport.h"
#include "dsp/SmoothedGain.h"

#include <cmath>

namespace
{
MidiParam& addRanged (ObjectWithParamArray& owner, const char* name, juce::NormalisableRange<float> range, const char* units)
{
    auto& p = owner.addParam (std::make_unique<MidiParam> (name, range));
    p.setUnits (units);
    return p;
}

/** A reset default in units: the value object keeps it unskewed and the parameter hands it
    to hosts through its skew, so a reset lands on the value. */
void setTessalineDefault (MidiParam& p, float value)
{
    p.setDefaultValue (value, false);
}

MidiParam& addToggle (ObjectWithParamArray& owner, const char* name, const char* displayName, float defaultValue, juce::uint32 colour)
{
    auto& p = owner.addParam (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 1.0f, 1.0f)));
    p.getValueObject()->isInteger = true;
    p.buttonMode = 1;
    p.setDefaultValue (defaultValue, true);
    // The switch starts at 0 whatever defaultValue says; the default is what a reset goes to.
    p.setValueInternal (0.0f, false);
    p.setParamName (displayName);
    p.getValueObject()->setColour (juce::Colour (colour), true);
    return p;
}

// exp2 is the cheapest of the exponentials here; the detector calls it per sample.
float tessalineDbToGain (float db) noexcept { return db > -100.0f ? std::exp2 (db * 0.16609640f) : 0.0f; }
// Silence and very small gains stop at -100 dB, so no infinity reaches the displays.
float gainToDb (float g) noexcept { return g > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (g)) : -100.0f; }
// The share of the old value that a one-pole smoother keeps per sample: 1 ms at 48 kHz gives exp
// (-1/48), about 0.979. A time of 0 gives 0, which makes the smoother follow at once.
float coefficient (double ms, double rate) noexcept { return ms > 0.0 ? (float) std::exp (-1000.0 / (ms * rate)) : 0.0f; }

juce::AudioBuffer<float> channelView (juce::AudioBuffer<float>& b, int channels, int n) noexcept
{
    // Refers to the buffer's own samples, so writing to the view changes the buffer.
    return { b.getArrayOfWritePointers(), juce::jmin (channels, b.getNumChannels()), n };
}
} // namespace

//==============================================================================
void TessalineAP::HistoryWindow::prepare (int maxLength)
{
    ring.assign ((size_t) juce::jmax (1, maxLength), 0.0f);
    write = 0;
    // The window length survives a new preparation, cut down if the new ring is shorter.
    length = juce::jlimit (1, (int) ring.size(), length);
}

void TessalineAP::HistoryWindow::push (float x) noexcept
{
    ring[(size_t) write] = x;
    write = write + 1 == (int) ring.size() ? 0 : write + 1;
}

float TessalineAP::HistoryWindow::getRms() const noexcept
{
    // Newest first: back from the write position, then on from the end of the ring.
    const int size = (int) ring.size();
    // The part of the window that lies before the write position; the remainder sits at the ring's
    // end. With a ring of 8, a write position of 3 and a length of 5, the loops read 2, 1, 0 and
    // then 7, 6.
    const int recent = juce::jmin (length, write);
    double sum = 0.0;

    for (int j = write - 1; j >= write - recent; --j)
        sum += (double) ring[(size_t) j] * (double) ring[(size_t) j];

    for (int j = size - 1; j >= size - (length - recent); --j)
        sum += (double) ring[(size_t) j] * (double) ring[(size_t) j];

    return (float) std::sqrt (sum / length);
}

void TessalineAP::DetectorWindow::setLength (int newLength) noexcept
{
    length = juce::jlimit (1, maxLength, newLength);
    // A new length empties the window, since samples laid out for the old one would be read in the
    // wrong places.
    write = 0;
    ring.fill (0.0f);
}

//==============================================================================
TessalineAP::TessalineAP()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true)),
      inputHistoryQueue (new LockFreeQueue()), outputHistoryQueue (new LockFreeQueue()), gainHistoryQueue (new LockFreeQueue()),
      detectorQueue (new LockFreeQueue()), curveOutQueue (new LockFreeQueue())
{
    uniqueId = effectTypeId;

    // The parameters are looked up by index later on, so the order of these additions has to match
    // the index constants.
    addParam (std::make_unique<MidiParam> (getEnabledParam()));
    auto& mix = addParam (std::make_unique<MidiParam> (getMixParam()));
    mix.setValueInternal (1.0f, false);

    auto& pre = addRanged (*this, "PreGain", { -60.0f, 12.0f }, "dB");
    pre.setUnnormalisedValue (0.0f);
    setTessalineDefault (pre, 0.0f);

    auto& lo = addRanged (*this, "Lo Crossover", SharedConstants::melFrequencyRange(), "Hz");
    lo.setUnnormalisedValue (20.0f);
    setTessalineDefault (lo, 20.0f);

    auto& hi = addRanged (*this, "Hi Crossover", SharedConstants::melFrequencyRange(), "Hz");
    hi.setUnnormalisedValue (20000.0f);
    setTessalineDefault (hi, 20000.0f);

    addRanged (*this, "Morph", { 0.0f, 100.0f }, "%").setUnnormalisedValue (0.0f);

    auto& driveParam = addRanged (*this, "Drive", { -48.0f, 48.0f }, "dB");
    driveParam.setUnnormalisedValue (0.0f);
    // This default is given normalised: halfway through -48 to 48 dB is 0 dB.
    driveParam.setDefaultValue (0.5f, true);

    auto& attack = addRanged (*this, "Attack", { 0.0f, 400.0f }, "ms");
    attack.setSkew (0.1);
    attack.setUnnormalisedValue (1.0f);

    auto& release = addRanged (*this, "Release", { 0.0f, 5000.0f }, "ms");
    release.setSkewForCentre (50.0);
    release.setUnnormalisedValue (10.0f);
    // A new instance starts at 10 ms, while a reset goes to 50 ms.
    setTessalineDefault (release, 50.0f);

    auto& smooth = addRanged (*this, "Smooth", { 0.0f, 10.0f }, "ms");
    smooth.setSkewForCentre (1.0);
    smooth.setUnnormalisedValue (1.0f);

    auto& post = addRanged (*this, "PostGain", { -80.0f, 24.0f }, "dB");
    // Puts 0 dB at the middle of the control, where an even scale from -80 to 24 would have -28
    // dB.
    post.setSkewForCentre (0.0);
    post.setUnnormalisedValue (0.0f);
    setTessalineDefault (post, 0.0f);
    post.setParamName ("Post");

    addToggle (*this, "AutoMakeup", "Auto", 0.0f, 0xff800080);
    addToggle (*this, "AutoRelease", "Auto", 0.0f, 0xff800080);
    addToggle (*this, "Use Peak", "Peak", 1.0f, 0xfff5f5f5);

    for (auto* q : { inputHistoryQueue.get(), outputHistoryQueue.get(), gainHistoryQueue.get(), detectorQueue.get(), curveOutQueue.get() })
        q->setSize (1000);

    registerParameters();
}

TessalineAP::~TessalineAP()
{
    // Both callbacks work on this object, so pending ones are dropped before its members are
    // destroyed.
    changed.cancel();
    crossoverCheck.cancel();
    stopWorkerThreads();
}

void TessalineAP::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    analyser.setPlayHead (newPlayHead);
}

float TessalineAP::paramValue (int index) const noexcept
{
    // A missing parameter reads as 0, which for the gains in dB means no change.
    auto* p = param (index);
    return p != nullptr ? p->getModulatedValue() : 0.0f;
}

void TessalineAP::setHistoryPoints (float points) noexcept
{
    // The lower limit of 20 is the divisor prepareInternal sizes the history windows with; a lower
    // one here would ask for windows longer than their rings. Infinite or undefined input falls
    // back to 600.
    historyPoints.store (std::isfinite (points) ? juce::jlimit (20.0f, 2000.0f, points) : 600.0f);
}

void TessalineAP::setBankB (bool useBankB)
{
    setStateProperty ("bankB", useBankB);
    // The tree keeps the choice for the session; the mirror lets the audio thread read it without
    // touching the tree.
    bankBMirror.store (useBankB);
}

void TessalineAP::refreshBankMirror()
{
    bankBMirror.store ((bool) getStateProperty ("bankB", false));
}

void TessalineAP::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    InternalPlugin::valueTreePropertyChanged (tree, property);

    if (property == juce::Identifier ("bankB"))
        refreshBankMirror();
}

void TessalineAP::valueTreeRedirected (juce::ValueTree& tree)
{
    InternalPlugin::valueTreeRedirected (tree);
    // When the whole tree is replaced, the bank can differ without a change message for the
    // property, so it is read again.
    refreshBankMirror();
}

float TessalineAP::getMorph() const noexcept
{
    // The Morph switch's flags are atomics of its value object; the tree is read through its mirror.
    if (auto* morph = param (morphIndex); morph != nullptr && morph->getValueObject() != nullptr)
    {
        const auto* vo = morph->getValueObject();

        // An active or moving Morph blends the banks by its value. Otherwise the result is one
        // bank or the other, 0 for the first and 1 for bank B.
        if (vo->isActive() || vo->isChanging())
            return juce::jlimit (0.0f, 1.0f, morph->getModulatedValueNormalised());
    }

    return bankBMirror.load() ? 1.0f : 0.0f;
}

//==============================================================================
void TessalineAP::parameterValueChanged (int parameterIndex, float newValue)
{
    // Without a device rate, changes are ignored: neither the crossover check nor the change
    // callback is started.
    if (sharedState().deviceSetup.sampleRate == 0)
        return;

    if (parameterIndex == loCrossoverIndex || parameterIndex == hiCrossoverIndex)
    {
        // Host automation arrives on the audio thread, which must not write a parameter:
        // its blocks clamp their own copy of the pair (updateCrossovers), and the stored
        // value is corrected on the message thread.
        if (juce::MessageManager::existsAndIsLockedByCurrentThread())
            correctCrossovers (parameterIndex, newValue);
        else
        {
            // Stored before the trigger, so the callback finds the index. A second move before it
            // runs replaces the first.
            movedCrossover.store (parameterIndex);
            crossoverCheck.trigger();
        }
    }

    changed.trigger();
}

// The crossover that was moved gives way and the other stays put. Distances are compared in
// normalised values, so the gap in Hz grows or shrinks with the range's scale, and the result is
// kept within 0 and 1.
void TessalineAP::correctCrossovers (int movedIndex, float movedValue)
{
    auto* lo = param (loCrossoverIndex);
    auto* hi = param (hiCrossoverIndex);

    // The corrections below change a crossover again: they must not come back in here.
    if (lo == nullptr || hi == nullptr || inCrossoverListener.exchange (true))
        return;

    if (movedIndex == loCrossoverIndex && movedValue > hi->getValue() - minCrossoverDistance)
    {
        lo->setValueNotifyingHost (juce::jmax (0.0f, hi->getValue() - minCrossoverDistance));
        ++crossoverCorrections;
    }
    else if (movedIndex == hiCrossoverIndex && lo->getValue() + minCrossoverDistance > movedValue)
    {
        hi->setValueNotifyingHost (juce::jmin (1.0f, lo->getValue() + minCrossoverDistance));
        ++crossoverCorrections;
    }

    inCrossoverListener.store (false);
}

void TessalineAP::correctMovedCrossover()
{
    // Taking the index and leaving -1 means a callback without a new move does nothing. The value
    // is read afresh below, so the correction works on where the parameter is now.
    const int index = movedCrossover.exchange (-1);

    if (auto* p = index >= 0 ? param (index) : nullptr)
        correctCrossovers (index, p->getValue());
}

void TessalineAP::updateCrossovers() noexcept
{
    auto* loParam = param (loCrossoverIndex);
    auto* hiParam = param (hiCrossoverIndex);

    if (loParam == nullptr || hiParam == nullptr)
        return;

    // The raw values are remembered, not the clamped ones, because processInternal compares them
    // with the parameters; clamped copies would differ on each block while the pair is too close.
    cachedLo = loParam->getModulatedValue();
    cachedHi = hiParam->getModulatedValue();

    // The filters keep Lo a little below Hi; the parameters themselves are left alone.
    const auto& range = loParam->getNormalisableRange();
    const float hiN = range.convertTo0to1 (cachedHi);
    // Hi keeps its place and Lo is pushed down. The floor at 0 below holds Lo inside the range
    // when Hi is near the bottom.
    const float loN = juce::jmin (range.convertTo0to1 (cachedLo), hiN - minCrossoverDistance);
    const float lo = range.convertFrom0to1 (juce::jmax (0.0f, loN));
    const float hi = range.convertFrom0to1 (juce::jmax (loN + minCrossoverDistance, hiN));
    split.setCrossovers (lo, hi);
}

//==============================================================================
void TessalineAP::prepareInternal (double sampleRate, int maxBlockSize)
{
    // At least one sample, because processInternal advances through a block by the length of these
    // buffers.
    const int maxBlock = juce::jmax (1, maxBlockSize);
    processorRate = sampleRate > 0.0 ? sampleRate : 44100.0;

    analyser.prepareToPlay (sampleRate, maxBlock);

    for (auto* b : { &work, &inputCopy, &outsideBands })
        if (b->getNumChannels() != 2 || b->getNumSamples() != maxBlock)
            b->setSize (2, maxBlock, false, true, false);

    for (auto& g : gains)
        g.assign ((size_t) maxBlock, 1.0f);

    for (auto& e : envelopes)
        e.assign ((size_t) maxBlock, 0.0f);

    // The make-up's measuring period starts afresh, so levels from before the preparation don't
    // mix with new ones.
    makeupCount = 0;
    makeupInput = {};
    makeupOutput = {};

    for (auto* s : { &preGain, &drive, &outputGain })
    {
        // Gain changes glide over 0.2 s, 9600 samples at 48 kHz; the next line ends a glide in
        // progress by jumping to its target.
        s->reset ((int) std::floor (0.2 * processorRate));
        s->setCurrentAndTargetValue (s->getTargetValue());
    }

    // Below 10 kHz the detector window would be empty: one sample at least.
    const int w = juce::jmax (1, (int) (processorRate / 10000.0));

    for (auto& window : detectorWindows)
        if (window.length != w)
            window.setLength (w);

    // The history windows hold the longest interval, that of the coarsest resolution.
    const double shared = sharedState().deviceSetup.sampleRate;
    const double fs = juce::jmax (shared > 0.0 ? shared : processorRate, processorRate);
    // The window spans two history intervals. At 48 kHz and 20 points the interval is 4800 samples
    // and the window 9600. The higher of the two rates is used because takeLevelHistory counts at
    // the shared one.
    inputHistory.prepare (2 * juce::jmax (1, (int) (2.0 * fs / 20.0)));
    outputHistory.prepare (2 * juce::jmax (1, (int) (2.0 * fs / 20.0)));

    split.prepare (processorRate, maxBlock);
    updateCrossovers();
}

void TessalineAP::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (getEnabledParam().getValue() == 0.0f)
        return;

    const auto position = sharedState().playHead.getPosition();
    const bool playing = position.hasValue() && position->getIsPlaying();

    analyser.processBlock (buffer, midi);

    const int channels = juce::jmin (2, buffer.getNumChannels());
    const int total = buffer.getNumSamples();
    const int piece = work.getNumSamples();

    if (channels <= 0 || total <= 0)
        return;

    // The filters are set again when a crossover has moved, modulation included, and otherwise
    // keep their settings.
    if (paramValue (loCrossoverIndex) != cachedLo || paramValue (hiCrossoverIndex) != cachedHi)
        updateCrossovers();

    // Longer blocks than prepared for run in pieces: nothing grows here.
    for (int start = 0; start < total; start += piece)
    {
        // A block of 1200 samples prepared for 512 runs as 512, 512 and 176.
        const int n = juce::jmin (piece, total - start);
        std::array<float*, 2> ptrs { buffer.getWritePointer (0, start), buffer.getWritePointer (channels - 1, start) };
        juce::AudioBuffer<float> block (ptrs.data(), channels, n);
        processPiece (block, n, playing);
    }
}

void TessalineAP::processPiece (juce::AudioBuffer<float>& block, int n, bool playing) noexcept
{
    const int channels = block.getNumChannels();

    preGain.setTargetValue (tessalineDbToGain (paramValue (preGainIndex)));
    applySmoothedGain (preGain, block.getArrayOfWritePointers(), channels, 0, n);

    for (int ch = 0; ch < 2; ++ch)
        inputLevels[(size_t) ch].store (block.getRMSLevel (juce::jmin (ch, channels - 1), 0, n));

    auto input = channelView (inputCopy, channels, n);
    auto middle = channelView (work, channels, n);
    auto outside = channelView (outsideBands, channels, n);

    // Copied after the pre-gain and before the split and drive: this is the reference for the
    // make-up and the input history.
    for (int ch = 0; ch < channels; ++ch)
        input.copyFrom (ch, 0, block, ch, 0, n);

    split.process (input, middle, outside, n);

    drive.setTargetValue (tessalineDbToGain (paramValue (driveIndex)));
    applySmoothedGain (drive, middle.getArrayOfWritePointers(), channels, 0, n);

    // Reads the driven band from the work buffer, so it has to follow the drive and come before
    // the gains are multiplied in.
    detectAndComputeGains (channels, n, playing);

    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::multiply (middle.getWritePointer (ch), gains[(size_t) (ch % 2)].data(), n);

    const bool onlyBand = bandOnly.load (std::memory_order_relaxed);

    for (int ch = 0; ch < channels; ++ch)
    {
        block.copyFrom (ch, 0, middle, ch, 0, n);

        // With bandOnly set, the signal outside the crossovers is left out and the processed band
        // is heard alone.
        if (! onlyBand)
            block.addFrom (ch, 0, outside, ch, 0, n);
    }

    // Taken here, the output history shows the level before post gain, make-up and limiter.
    if (playing)
        takeLevelHistory (block, n);

    if (paramValue (autoMakeupIndex) != 0.0f)
    {
        // The make-up follows the levels of periods of a fixed length that run on across
        // blocks; a new target takes effect from the sample after its period.
        const int period = juce::jmax (1, (int) (processorRate * 0.01));

        for (int i = 0; i < n;)
        {
            // Runs stop at the period's end. At 48 kHz a period is 480 samples: with 400 already
            // counted, a block of 256 splits into 80 and 176, and the new gain target applies from
            // the second run.
            const int run = juce::jmin (n - i, period - makeupCount);

            for (int ch = 0; ch < channels; ++ch)
            {
                const float* in = inputCopy.getReadPointer (ch, i);
                const float* out = block.getReadPointer (ch, i);
                double inSum = 0.0, outSum = 0.0;

                for (int j = 0; j < run; ++j)
                {
                    inSum += (double) in[j] * (double) in[j];
                    outSum += (double) out[j] * (double) out[j];
                }

                makeupInput[(size_t) ch] += inSum;
                makeupOutput[(size_t) ch] += outSum;
            }

            // The gain goes on after the run's sums were taken, so the make-up measures the signal
            // without itself and cannot chase its own effect.
            applySmoothedGain (outputGain, block.getArrayOfWritePointers(), channels, i, run);
            i += run;
            makeupCount += run;

            if (makeupCount < period)
                continue;

            for (int ch = 0; ch < channels; ++ch)
            {
                const double in = std::sqrt (makeupInput[(size_t) ch] / period);
                const double r = std::sqrt (makeupOutput[(size_t) ch] / period);

                // A silent input keeps the target even while the filters still ring out (it
                // would ask for no gain at all); a narrow band heard alone would ask for any
                // gain at all: held to the top of PostGain.
                if (r != 0.0 && in > 0.0)
                {
                    // The root of the ratio makes up half the difference in dB: an input RMS of
                    // 0.4 against 0.1 asks for a gain of 2, about 6 of the missing 12 dB.
                    const double wanted = std::sqrt (in / r);

                    if (std::isfinite (wanted))
                        outputGain.setTargetValue ((float) juce::jmin (wanted, (double) tessalineDbToGain (maxMakeupGainDb)));
                }
            }

            makeupCount = 0;
            makeupInput = {};
            makeupOutput = {};
        }
    }
    else
    {
        outputGain.setTargetValue (tessalineDbToGain (paramValue (postGainIndex)));
        applySmoothedGain (outputGain, block.getArrayOfWritePointers(), channels, 0, n);
    }

    // Last in the chain, so it catches peaks raised by the post gain or the make-up.
    limiter.process (block);
}

void TessalineAP::detectAndComputeGains (int channels, int n, bool playing) noexcept
{
    const double shared = sharedState().deviceSetup.sampleRate;
    const double fs = shared > 0.0 ? shared : processorRate;
    const float morph = getMorph();
    // Tables and morph are taken once per piece, so its samples share one curve.
    curve.update (contour.acquireTables(), morph);
    const auto transport = ModulatorSupport::readTransport (sharedState().playHead);

    auto timeMs = [&] (int index)
    {
        auto* p = param (index);

        if (p == nullptr)
            return 0.0;

        const double v = p->getModulatedValue();
        // Times set in measures depend on tempo and metre and are converted with the transport's
        // values for this piece; others are in ms already.
        return ModulatorSupport::isInMeasures (*p) ? measuresToMs (v, transport.bpm, transport.beatsPerBar) : v;
    };

    constexpr int displayInterval = 20;
    const float attackCoef = coefficient (timeMs (attackIndex), fs);
    const float paramRelease = coefficient (timeMs (releaseIndex), fs);
    const double smoothCoef = (double) coefficient (paramValue (smoothIndex), fs);
    const bool usePeak = paramValue (usePeakIndex) != 0.0f;
    const bool autoRelease = paramValue (autoReleaseIndex) != 0.0f;
    // Samples between two gain history points: 48000 Hz at 600 points per second gives 80.
    const int interval = juce::jmax (1, (int) ((float) fs / historyPoints.load (std::memory_order_relaxed)));
    // The counters step without a division per sample.
    detectorCounter %= interval;

    // The envelope first; the curve then turns the whole block into gains at once.
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = work.getReadPointer (ch);
        float* e = envelopes[(size_t) ch].data();
        auto& window = detectorWindows[(size_t) ch];
        float env = envelope[(size_t) ch];
        // A release read from the signal holds until the next sounding sample, across blocks.
        float releaseCoef = autoRelease && autoReleaseCoef[(size_t) ch] > 0.0f ? autoReleaseCoef[(size_t) ch] : paramRelease;

        for (int i = 0; i < n; ++i)
        {
            window.push (x[i]);
            float rms, peak;
            window.read (rms, peak);
            const float d = usePeak ? peak : rms;

            if (autoRelease && rms > 0.0f)
                releaseCoef = coefficient (juce::jlimit (0.005, 5000.0, 20.0 * peak / rms), fs);

            // Moves the envelope towards the level and keeps the coefficient's share of the
            // distance. From 0.2 towards 1 with 0.75 it reaches 0.4. Rising levels use the attack,
            // falling ones the release.
            env = (env - d) * (d > env ? attackCoef : releaseCoef) + d;
            e[i] = env;
        }

        // The envelope feeds back into itself, so one undefined sample would stay in it for good;
        // it restarts from 0 instead.
        envelope[(size_t) ch] = std::isfinite (env) ? env : 0.0f;
        // 0 means that no release has been read from the signal, so switching the automatic mode
        // on again starts from the Release parameter.
        autoReleaseCoef[(size_t) ch] = autoRelease ? releaseCoef : 0.0f;
        curve.getGains (e, gains[(size_t) ch].data(), n);
    }

    // Then the smoothing, both channels in one loop so that their chains overlap.
    float* g0 = gains[0].data();
    float* g1 = gains[1].data();
    const float* e0 = envelopes[0].data();
    float smoothed0 = smoothedGain[0], smoothed1 = smoothedGain[1];
    const bool stereo = channels > 1;
    int count = detectorCounter, displayCount = detectorCounter % displayInterval;

    for (int i = 0; i < n; ++i)
    {
        // The curve's gain is smoothed in place, with the old value carried across blocks. A
        // Smooth of 0 ms gives a coefficient of 0 and passes the gain through.
        smoothed0 = (float) (((double) smoothed0 - g0[i]) * smoothCoef + g0[i]);
        g0[i] = smoothed0;

        if (stereo)
        {
            smoothed1 = (float) (((double) smoothed1 - g1[i]) * smoothCoef + g1[i]);
            g1[i] = smoothed1;
        }

        // count runs through 0 .. interval - 1; displayCount is count % displayInterval.
        if (++count == interval)
            count = displayCount = 0;
        else if (++displayCount == displayInterval)
            displayCount = 0;

        // The gain history follows the first channel and stands still while the transport does.
        if (count == 0 && playing)
            gainHistoryQueue->pushSingle (juce::jlimit (-60.0f, 60.0f, gainToDb (smoothed0)));

        if (displayCount == 0)
        {
            // The two queues receive a matching pair, the detector level and that level times its
            // gain, so they must be pushed together.
            detectorQueue->pushSingle (e0[i]);
            curveOutQueue->pushSingle (smoothed0 * e0[i]);
        }
    }

    detectorCounter = count;
    smoothedGain[0] = std::isfinite (smoothed0) ? smoothed0 : 0.0f;

    if (stereo)
        smoothedGain[1] = std::isfinite (smoothed1) ? smoothed1 : 0.0f;
}

void TessalineAP::takeLevelHistory (const juce::AudioBuffer<float>& block, int n) noexcept
{
    const double shared = sharedState().deviceSetup.sampleRate;
    const double fs = shared > 0.0 ? shared : processorRate;
    // Samples between two points. At 48 kHz and 600 points this is 160, and the RMS window covers
    // 320, so neighbouring windows overlap by half.
    const int k = juce::jmax (1, (int) (2.0 * fs / historyPoints.load (std::memory_order_relaxed)));
    inputHistory.setLength (2 * k);
    outputHistory.setLength (2 * k);
    // A finer resolution can make k smaller than the count reached; without this the count would
    // pass k and miss the equality test that wraps it.
    historyCounter %= k;

    const int right = block.getNumChannels() - 1;
    const float* in0 = inputCopy.getReadPointer (0);
    const float* in1 = inputCopy.getReadPointer (right);
    const float* out0 = block.getReadPointer (0);
    const float* out1 = block.getReadPointer (right);
    auto toDb = [] (float rms) { return juce::jlimit (TessalineContour::levelFloorDb, 20.0f, gainToDb (rms)); };

    for (int j = 0; j < n; ++j)
    {
        // Both channels are folded into the mean of their magnitudes, so opposite phases don't
        // cancel. In mono, both pointers are the same channel and the mean is its magnitude.
        inputHistory.push (0.5f * std::abs (in0[j]) + 0.5f * std::abs (in1[j]));
        outputHistory.push (0.5f * std::abs (out0[j]) + 0.5f * std::abs (out1[j]));

        // The RMS sums its whole window each time, so it is worked out at the points and not per
        // sample.
        if (historyCounter == 0)
        {
            inputHistoryQueue->pushSingle (toDb (inputHistory.getRms()));
            outputHistoryQueue->pushSingle (toDb (outputHistory.getRms()));
        }

        historyCounter = historyCounter + 1 == k ? 0 : historyCounter + 1;
    }
}

//==============================================================================
void TessalineAP::saveExtraState (juce::ValueTree tree)
{
    tree.setProperty ("midCompBy", midCompBy, nullptr);
    tree.setProperty ("sideCompBy", sideCompBy, nullptr);
    tree.setProperty ("useMidSideMode", useMidSideMode, nullptr);
    tree.setProperty ("bandOnly", bandOnly.load(), nullptr);
    contour.saveBanks (tree);
    limiter.saveState (tree);
}

void TessalineAP::loadExtraState (juce::ValueTree tree)
{
    // Properties absent from the tree take these defaults, so loading also resets what an earlier
    // session had set.
    midCompBy = (int) tree.getProperty ("midCompBy", 0);
    sideCompBy = (int) tree.getProperty ("sideCompBy", 0);
    useMidSideMode = (bool) tree.getProperty ("useMidSideMode", false);
    bandOnly.store ((bool) tree.getProperty ("bandOnly", false));
    contour.loadBanks (tree);
    limiter.loadState (tree);
    // The mirror is a separate atomic, so it is brought back in line with the stored bank once
    // loading is done.
    refreshBankMirror();
}

