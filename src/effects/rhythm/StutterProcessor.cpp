/*
 * Records the input into a ring one measure long, cuts a faded grain from it and loops that grain
 * at a varying rate over the dry signal. Parameter callbacks only leave requests in atomics;
 * processChunk takes them once all three stores are large enough, then captures, loops, adds
 * tails, matches the level and mixes. Finished halves of the ring are copied to a snapshot a piece
 * per block, so a grain that the write head is crossing can still be read whole. Changing the
 * measure length or swapping a store restarts positions and silences the loop until stale samples
 * are cleared.
 */
#include "StutterProcessor.h"

#include "RhythmTiming.h"
#include "dsp/RingWithRamp.h"
#include "effects/time/StartDefaults.h"
#include "modulation/ModulatorSupport.h"

#include <cmath>

namespace
{
// Below this RMS the loop counts as silent and the level match keeps its last target.
constexpr float levelFloor = 1.0e-6f;
// Samples per channel of stale ring cleared per block after a tempo change.
constexpr int clearBudget = 16384;

// A block holding NaN or infinity counts as silent, so it cannot reach the level match.
float blockRms (const juce::AudioBuffer<float>& b, int channel, int n) noexcept
{
    const float r = b.getRMSLevel (channel, 0, n);
    return std::isfinite (r) ? r : 0.0f;
}

void configureGrainLength (MidiParam& p, int beatQuantisation)
{
    p.setUnits ("ms");
    p.setSkewForCentre (50.0);
    juce::NormalisableRange<float> beats (0.00390625f, 0.5f);
    // This skew puts the middle of the control at 0.118 of the range: 0.00390625 + 0.118 *
    // 0.49609375 is 0.0625, a sixteenth of a measure.
    beats.skew = (float) (std::log (0.5) / std::log (0.11811024));
    p.setRangeForMode (ParameterValueObject::beatModeIndex, beats, 0, false);
    p.setBeatQuantisation (beatQuantisation);
    p.setUnnormalisedValue (0.125f);
    p.setDefaultValue (0.125f, false);
}
} // namespace

// The parameters are looked up by index afterwards, so the order of the addParam calls has to
// agree with the index constants.
StutterProcessor::StutterProcessor()
    : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;
    getEnabledParam().setUnnormalisedValue (1.0f);
    rateList.ensureStorageAllocated (1000);
    displayQueue->setSize (1000);

    auto& enabled = addParam (std::make_unique<MidiParam> (getEnabledParam()));
    enabled.setRange (0.0f, 1.0f);
    enabled.setCurrentRange (0.0f, 1.0f);
    enabled.buttonMode = 1;
    if (auto* vo = enabled.getValueObject())
        vo->isInteger = true;
    enabled.setUnnormalisedValue (1.0f);

    addParam (std::make_unique<MidiParam> (getMixParam()));

    auto& length = addParam (std::make_unique<MidiParam> ("Grain Length", juce::NormalisableRange<float> (0.01f, 500.0f)));
    length.setParamName ("Size");
    configureGrainLength (length, 5);

    auto& window = addParam (std::make_unique<MidiParam> ("Grain Window", juce::NormalisableRange<float> (0.01f, 500.0f)));
    window.setParamName ("Window");
    configureGrainLength (window, 3);

    auto& freq = addParam (std::make_unique<MidiParam> ("Grain Freq", juce::NormalisableRange<float> (50.0f, 200.0f)));
    freq.setParamName ("Freq");
    freq.setUnits ("%");
    freq.setRangeForMode (ParameterValueObject::pitchModeIndex, { -24.0f, 24.0f }, 0, false);
    freq.setPitchQuantisation (4095);
    freq.setUnnormalisedValue (0.0f);
    freq.setDefaultValue (0.0f, false);

    auto& move = addParam (std::make_unique<MidiParam> ("Grain Move", juce::NormalisableRange<float> (-4.0f, 4.0f)));
    move.setParamName ("Move");
    move.setUnits ("%");
    move.setRangeForMode (ParameterValueObject::beatModeIndex, juce::NormalisableRange<float> (-4.0f, 4.0f, 0.0f, 0.25f, true), 0, false);
    move.setBeatQuantisation (5);
    move.setUnnormalisedValue (0.0f);
    move.setDefaultValue (0.0f, false);

    for (const auto& [id, shown] : { std::pair<const char*, const char*> { "Grain Position", "Position" }, { "Fade Length", "Fade" } })
    {
        auto& p = addParam (std::make_unique<MidiParam> (id, juce::NormalisableRange<float> (0.0f, 1.0f)));
        p.setParamName (shown);
        p.setUnits ("%");
        p.setRange (0.0f, 100.0f);
        p.setCurrentRange (0.0f, 100.0f);
        p.setUnnormalisedValue (0.0f);
        p.setDefaultValue (0.0f, true);
    }

    addParam (std::make_unique<MidiParam> ("Thru", thruStrip.getVolume())).setParamName ("Thru");
    addParam (std::make_unique<MidiParam> ("Stutters", stutterStrip.getVolume())).setParamName ("Stutters");

    rateTarget = rateForFreq (freq.getModulatedValue(), ModulatorSupport::isInMeasures (freq) ? false : true);
    adoptStartValuesAsDefaults (*this);
    registerParameters();
    startTimerHz (10);
}

// The timer and the worker threads stop while the members still exist; these are destroyed only
// after this body has run.
StutterProcessor::~StutterProcessor()
{
    stopTimer();
    stopWorkerThreads();
}

// 12 semitones give 2.0 and 50 percent gives 0.5. The limits 0.25 and 4 are those of the 24
// semitone range, and the sizes of the grain store and the scratch buffer rely on the upper one. A
// value that is not finite plays at normal speed.
float StutterProcessor::rateForFreq (float value, bool inSemitones) noexcept
{
    const float rate = inSemitones ? std::exp2 (value / 12.0f) : value * 0.01f;
    return std::isfinite (rate) ? juce::jlimit (0.25f, 4.0f, rate) : 1.0f;
}

namespace
{
bool isInSemitones (const MidiParam& p) noexcept
{
    const auto* vo = p.getValueObject();
    return vo != nullptr && vo->activeMode == ParameterValueObject::pitchModeIndex;
}
} // namespace

// In measures, 0.125 of a 96000 sample measure is 12000 samples; in milliseconds, 50 at a rate of
// 48000 is 2400. The second case uses the rate stored by prepareInternal.
float StutterProcessor::lengthInSamples (const MidiParam& p) const noexcept
{
    const float v = p.getModulatedValue();

    if (ModulatorSupport::isInMeasures (p))
        return v * (float) RhythmTiming::measureSamples (sharedState());

    return v * (float) preparedRate / 1000.0f;
}

float StutterProcessor::getGrainLengthSamples() const noexcept { return lengthInSamples (param (lengthIndex)); }
float StutterProcessor::getGrainWindowSamples() const noexcept { return lengthInSamples (param (windowIndex)); }
// Counted in ring samples: at rate 2 a grain uses up twice as many of them in the same playing
// time.
float StutterProcessor::getCurrentGrainLength() const noexcept { return getGrainLengthSamples() * rateTarget.load(); }

// With a 96000 sample measure at 48000 Hz this is 48000 * 4 + 2 = 192002, so a grain can be longer
// than the ring itself.
int StutterProcessor::grainCapacityFor (int spm) const noexcept
{
    // The longest grain: half a measure (or 500 ms) played at 4x, plus the guard sample.
    return juce::jmax (spm / 2, (int) std::ceil (preparedRate * 0.5)) * 4 + 2;
}

// Switching on asks for an open gate at the next block; switching off leaves the level where it
// is. The gate closes in setGrainStart.
void StutterProcessor::setGateEnabled (bool on) noexcept
{
    gateEnabled = on;

    if (on)
        gateTargetRequest = 1.0f;
}

// Reserves the stores for the present tempo here, off the audio thread, so that the first block
// need not wait for service().
void StutterProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    maxBlock = juce::jmax (1, maxBlock);
    preparedRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    setPlayConfigDetails (2, 2, sampleRate, maxBlock);

    varispeed.prepare ((int) preparedRate);
    tailLine.setLength ((int) (preparedRate / 20.0));

    const int spm = RhythmTiming::measureSamples (sharedState());
    snapshotStore.reserve (spm);
    captureStore.reserve (spm);
    grainStore.reserve (grainCapacityFor (spm));
    // Sized for the top rate of 4: a block of n samples then reads at most 4n plus a fraction,
    // which rounds up to 4n + 1, and one guard sample.
    scratchStorage.setSize (2, 4 * maxBlock + 2);
    scratchStorage.clear();
    stutterStorage.setSize (2, maxBlock);
    stutterStorage.clear();
    // A measure is at least 16 samples long, so a length of 0 makes the next updateBuffers call
    // set everything up again.
    measureLength = ringLength = grainLength = 0;
    buffersReady = false;
    for (auto& id : storeIds)
        id = nullptr;

    rateList.clearQuick();
    rateList.ensureStorageAllocated (juce::jmax ((int) preparedRate, maxBlock, 1000));

    // The rate and the gate glide over 10 ms, the level match over 50 ms: 480 and 2400 samples at
    // 48000 Hz. Setting the current values to their targets below drops any glide left from
    // earlier playback.
    rateSmoother.reset ((int) std::floor (preparedRate * 0.01));
    gateLevel.reset ((int) std::floor (preparedRate * 0.01));
    dynamicsGain.reset ((int) std::floor (preparedRate * 0.05));
    rateSmoother.setCurrentAndTargetValue (rateTarget.load());
    gateLevel.setCurrentAndTargetValue (gateLevel.getTargetValue());
    dynamicsGain.setCurrentAndTargetValue (dynamicsGain.getTargetValue());

    thruStrip.prepare (sampleRate, maxBlock);
    stutterStrip.prepare (sampleRate, maxBlock);
}

// Each store is served before the results are combined; chaining the calls with || would stop at
// the first swap and leave the others for a later call.
bool StutterProcessor::serviceStorage()
{
    const bool a = snapshotStore.service();
    const bool b = captureStore.service();
    const bool c = grainStore.service();
    return a || b || c;
}

// A block longer than the prepared size is worked through in pieces that refer to the host's
// memory: 1024 samples with a prepared size of 512 make two passes.
void StutterProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int total = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    const int step = juce::jmax (1, stutterStorage.getNumSamples());

    if (channels == 0)
        return;

    for (int start = 0; start < total; start += step)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), channels, start, juce::jmin (step, total - start));
        processChunk (piece);
    }
}

// While the live parameter is 1, switching on asks for a grain at the write head (-1) and
// switching off asks for the loop to restart. A later start request replaces one still waiting.
void StutterProcessor::parameterValueChanged (int index, float newValue)
{
    // Any thread: only requests here; the audio thread acts on them at its next block.
    if (index == enabledIndex)
    {
        if (getLiveParam().getValue() == 1.0f)
        {
            if (newValue != 1.0f)
                liveOffRequest = true;
            else
                startRequest = -1;
        }
    }
    else if (index == freqIndex)
    {
        const auto& freq = param (freqIndex);
        rateTarget = rateForFreq (freq.getModulatedValue(), isInSemitones (freq));
    }
    else if (index == positionIndex)
    {
        const int spm = RhythmTiming::measureSamples (sharedState());
        // A position of 0.25 in a 96000 sample measure asks for sample 24000; a position of 1.0
        // would be 96000, which the remainder below brings back to 0.
        const auto wanted = (juce::int64) ((double) spm * juce::jlimit (0.0f, 1.0f, param (positionIndex).getValue()));
        startRequest = (int) (wanted % spm);
    }
}

// exchange() reads and clears in one step, so a request posted at the same moment is either taken
// now or kept for the next block. The start comes last, so that the gate closing in setGrainStart
// wins over an opening requested in the same block.
void StutterProcessor::takeRequests() noexcept
{
    if (liveOffRequest.exchange (false))
    {
        gateLevel.setTargetValue (1.0f);
        grainPhase = 0.0f;
    }

    // -1 means that nothing was requested, since gate levels are 0 or more.
    if (const float g = gateTargetRequest.exchange (-1.0f); g >= 0.0f)
        gateLevel.setTargetValue (g);

    if (const int start = startRequest.exchange (noRequest); start != noRequest)
        setGrainStart (start);
}

bool StutterProcessor::updateBuffers (int spm) noexcept
{
    // The identities are read before the views are taken. If a store is swapped in between, the
    // older identity is remembered, the next block sees a difference and points the views again.
    const void* ids[3] { snapshotStore.identity(), captureStore.identity(), grainStore.identity() };

    if (spm == measureLength && std::equal (std::begin (ids), std::end (ids), std::begin (storeIds)))
        return buffersReady;

    // A new measure length: positions restart, the grain is rebuilt, and what the
    // buffers held is cleared a piece per block rather than all at once.
    measureLength = ringLength = spm;
    std::copy (std::begin (ids), std::end (ids), std::begin (storeIds));
    grainCapacity = grainCapacityFor (spm);
    // Every store is asked at once, so one service call meets all of them.
    const bool snapshotOk = snapshotStore.view (snapshotBuffer, spm);
    const bool captureOk = captureStore.view (captureRing, spm);
    const bool grainOk = grainStore.view (grainBuffer, grainCapacity);
    // A store that was too small has now been asked for. Until its replacement changes an
    // identity, later blocks return this false from the check above.
    buffersReady = snapshotOk && captureOk && grainOk;
    grainLength = 0;
    grainStart = 0;
    grainPhase = 0.0f;
    writePosition = 0;
    staleAnchor = -1;
    staleCleared = 0;
    snapshotSpans = {};
    return buffersReady;
}

// With a ring of 96000 and blocks of 512, 95488 samples must be cleared; at 16384 per block that
// takes six blocks, and no grain is built before then.
bool StutterProcessor::isRingSettled() const noexcept
{
    return staleAnchor >= 0 && staleCleared >= ringLength - juce::jmin (ringLength, stutterStorage.getNumSamples());
}

// Clearing starts where the first write ended and moves forward. While blocks stay within the
// budget and the head advances steadily, it keeps ahead of the head and so wipes old samples, not
// fresh input.
void StutterProcessor::clearStaleSamples (int writtenEnd, int budget) noexcept
{
    if (staleAnchor < 0)
        staleAnchor = writtenEnd;

    // Everything but the block written first, which lies just behind the anchor.
    const int toClear = ringLength - juce::jmin (ringLength, stutterStorage.getNumSamples());

    while (staleCleared < toClear && budget > 0)
    {
        // A run stops at the end of the ring, and the remainder takes the next one back to 0.
        const int from = (staleAnchor + staleCleared) % ringLength;
        const int count = juce::jmin (budget, toClear - staleCleared, ringLength - from);

        for (int ch = 0; ch < 2; ++ch)
        {
            juce::FloatVectorOperations::clear (captureRing.getWritePointer (ch, from), count);
            juce::FloatVectorOperations::clear (snapshotBuffer.getWritePointer (ch, from), count);
        }

        staleCleared += count;
        budget -= count;
    }
}

void StutterProcessor::copyToSnapshot (int from, int to) noexcept
{
    if (to > from)
        for (int ch = 0; ch < 2; ++ch)
            snapshotBuffer.copyFrom (ch, from, captureRing, ch, from, to - from);
}

// Must run before the ring is written: samples still marked for the snapshot are rescued from the
// span about to be overwritten. A write of 512 at 95900 in a ring of 96000 splits into 95900 to
// 96000 and 0 to 412.
void StutterProcessor::saveSnapshotBefore (int position, int count) noexcept
{
    count = juce::jmin (count, ringLength);

    // The write's span of the ring, in at most two pieces.
    const int first = juce::jmin (count, ringLength - position);
    const std::pair<int, int> pieces[] { { position, position + first }, { 0, count - first } };

    for (const auto& [a, b] : pieces)
        for (auto& span : snapshotSpans)
            if (a < b && span.from < b && a < span.to)
            {
                // A head that jumped into the span also moves the samples before it: the
                // span stays one piece.
                const int end = juce::jmin (b, span.to);
                copyToSnapshot (span.from, end);
                span.from = end;
            }
}

// The spans share one budget, the first being served first. What remains stays marked for later
// blocks, and readPendingSnapshot covers it meanwhile.
void StutterProcessor::advanceSnapshotCopies (int budget) noexcept
{
    for (auto& span : snapshotSpans)
    {
        const int count = juce::jmin (budget, span.to - span.from);

        if (count <= 0)
            continue;

        copyToSnapshot (span.from, span.from + count);
        span.from += count;
        budget -= count;
    }
}

void StutterProcessor::readPendingSnapshot (juce::AudioBuffer<float>& grain, int start) const noexcept
{
    // grain holds the ring from start on (round the ring again for a long grain), read
    // from the snapshot; where a span is still marked, the ring's samples are the snapshot's.
    const int len = grain.getNumSamples();

    for (const auto& span : snapshotSpans)
    {
        const int width = span.to - span.from;

        if (width <= 0)
            continue;

        // Where the span begins within the grain, counted round the ring. The loop starts one ring
        // length earlier to catch a span that begins before the grain: with a ring of 1000, start
        // 100 and a span from 0 to 200, the offset is 900, and the pass at -100 fills the first
        // 100 samples from ring position 100.
        const int offset = ((span.from - start) % ringLength + ringLength) % ringLength;

        for (int at = offset - ringLength; at < len; at += ringLength)
        {
            const int lo = juce::jmax (0, at), hi = juce::jmin (len, at + width);

            if (lo < hi)
                for (int ch = 0; ch < 2; ++ch)
                    grain.copyFrom (ch, lo, captureRing, ch, span.from + (lo - at), hi - lo);
        }
    }
}

// Cuts a new grain at grainStart into the buffer the loop reads. When it returns early the old
// grain and its length stay as they were.
void StutterProcessor::rebuildGrain (bool withTail) noexcept
{
    // Until the old measure is cleared away a grain would replay it: it waits (silent).
    if (param (enabledIndex).getValue() == 0.0f || ! buffersReady || ! isRingSettled())
        return;

    // A grain interrupted midway is handed to the tail line at the last rate played, so it can
    // ring out. This has to come before the new grain is read, because both use the same memory.
    if (withTail && grainPhase.load() != 0.0f && grainLength > 0)
    {
        juce::AudioBuffer<float> oldGrain (grainBuffer.getArrayOfWritePointers(), 2, grainLength);
        tailLine.addResampledSegment (grainPhase.load(), oldGrain, 1.0f, rateList.isEmpty() ? 0.0f : rateList.getLast());
        grainPhase = 0.0f;
    }

    // A grain of 12000 samples at rate 2 takes 24001 from the ring: the length times the rate,
    // plus one. The target rate is used rather than the gliding one, so a glide does not change
    // the length from block to block.
    const double wanted = std::ceil ((double) getGrainLengthSamples() * rateSmoother.getTargetValue()) + 1.0;

    // Written this way round so that NaN is turned away as well.
    if (! (wanted > 0.0))
        return;

    const int len = (int) juce::jmin (wanted, (double) grainCapacity);
    // At full "Fade Length" each fade covers half the grain, so the two meet in the middle.
    const int fade = (int) (param (fadeIndex).getValue() * (float) len * 0.5f);
    const int wp = writePosition.load();
    const int start = ((grainStart.load() % ringLength) + ringLength) % ringLength;
    grainStart = start;
    // With the write head inside the stretch, the ring would join new samples to those of a
    // measure ago; the snapshot is read instead.
    const bool headOutside = wp < start || start + len < wp;

    juce::AudioBuffer<float> grain (grainBuffer.getArrayOfWritePointers(), 2, len);
    readRingWithRamp (grain, headOutside ? captureRing : snapshotBuffer, start, 1.0f, 1.0f);

    if (! headOutside)
        readPendingSnapshot (grain, start);

    // Even without "Fade Length" the ends fade over 1 ms, so a loop never clicks.
    const int f = juce::jmin (juce::jmax (fade, (int) (preparedRate / 1000.0)), len / 2);

    // The fade is at most half the grain, so the ramps never overlap; a grain of one sample gets
    // none.
    if (f > 0)
        for (int ch = 0; ch < 2; ++ch)
        {
            grain.applyGainRamp (ch, 0, f, 0.0f, 1.0f);
            grain.applyGainRamp (ch, len - f, f, 1.0f, 0.0f);
        }

    grainLength = len;
}

// Moves the grain to the window grid around position, or around the write head for -1, and writes
// the result back to the position parameter.
void StutterProcessor::setGrainStart (int position) noexcept
{
    const int spm = juce::jmax (1, measureLength);
    const float grain = getGrainLengthSamples();

    // Grains of up to 1/256 of a measure, 375 samples out of 96000, are not moved.
    if (grain <= (float) (spm / 256))
        return;

    // A window shorter than a sample would make the grid step 0.
    const float w = juce::jmax (1.0f, getGrainWindowSamples());

    if (position == -1)
        position = writePosition.load();

    position = juce::jlimit (0, spm - 1, position);

    const int start = grainStart.load();

    // A position the present grain already covers leaves it playing undisturbed.
    if (start <= position && position <= start + (int) (grain * rateSmoother.getTargetValue()))
        return;

    // Snaps down to the grid, or up from the last fifth of a window: with a window of 12000,
    // position 20000 gives 12000, but 22000 lies 0.83 into its window and gives 24000. Rounding up
    // past the end of the measure wraps round.
    const int r = position % juce::jmax (1, (int) w);
    const int newStart = (float) r / w > 0.8f ? (int) ((float) (position - r) + w) % spm : position - r;
    grainStart = juce::jlimit (0, spm - 1, newStart);
    param (positionIndex).setValueInternal ((float) grainStart.load() / (float) spm, false);

    if (gateEnabled)
        gateLevel.setTargetValue (0.0f);

    rebuildGrain (true);
}

// Without ready buffers the dry signal and the tails still go through; only the capture and the
// loop are left out.
void StutterProcessor::processChunk (juce::AudioBuffer<float>& io)
{
    const int n = io.getNumSamples();
    auto& shared = sharedState();
    const int spm = RhythmTiming::measureSamples (shared);
    const bool ready = updateBuffers (spm);

    // Requests wait in their atomics until the buffers are there, so a start asked for during a
    // tempo change is not lost.
    if (ready)
        takeRequests();

    // 1. the rate target follows "Grain Freq"
    const auto& freq = param (freqIndex);
    const float target = rateForFreq (freq.getModulatedValue(), isInSemitones (freq));
    rateTarget = target;
    rateSmoother.setTargetValue (target);

    // Also true while grainLength is 0, so after a tempo change this tries again in each block
    // until rebuildGrain finds the ring settled.
    if (ready && (int) std::ceil (getGrainLengthSamples() * target) + 1 != grainLength)
        rebuildGrain (true);

    // 3. input level
    float inLevel = blockRms (io, 0, n);
    if (io.getNumChannels() >= 2)
        inLevel = 0.5f * blockRms (io, 1, n) + 0.5f * inLevel;

    // 4. bar position
    const auto play = RhythmTiming::readPlayState (shared);
    double g = 0.0;

    if (play.bpm != 0.0)
    {
        const int numerator = juce::jlimit (2, 20, play.numerator > 0 ? play.numerator : 4);
        // Quarter note 6 with a numerator of 4 gives 2 / 4, the middle of the measure. A negative
        // position, as in a count-in, gives a negative fraction and is set to 0 below.
        g = std::fmod (play.ppq, (double) numerator) / numerator;

        if (! (g >= 0.0 && g < 1.0))
            g = 0.0;
    }

    stutterBuffer.setDataToReferTo (stutterStorage.getArrayOfWritePointers(), 2, n);

    if (ready)
    {
        // 6. capture, through the work buffer so no bad sample settles in the ring
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::copy (stutterBuffer.getWritePointer (ch), io.getReadPointer (juce::jmin (ch, io.getNumChannels() - 1)), n);

        // Must come before the recording: a grain would repeat a bad sample for as long as the
        // ring held it.
        replaceNonFinite (stutterBuffer, n);
        // The write head follows the transport rather than a counter of its own, so it jumps when
        // the transport does.
        const int wpStart = juce::jlimit (0, ringLength - 1, (int) (ringLength * g));
        saveSnapshotBefore (wpStart, n);
        GrowingAudioStore::record (captureRing, wpStart, stutterBuffer);
        const int wp = (wpStart + n) % ringLength;
        writePosition = wp;
        clearStaleSamples (wp, clearBudget);

        // 7. each completed half measure goes to the snapshot, a piece per block
        const int half = ringLength / 2;

        // True in the block where the head passes the middle or the end of the ring. With a ring
        // of 96000 and blocks of 512, a head at 48100 has finished the first half and one at 300
        // the second.
        if (half > 0 && wp % half < n)
        {
            const int offset = wp >= n ? 0 : half;
            snapshotSpans[offset == 0 ? 0 : 1] = { offset, offset + juce::jmin (half, ringLength - offset) };
        }

        // Two samples are copied for each one written: a half of 48000 takes 47 blocks of 512,
        // about 24000 samples of input, and so is done well before the next half is complete.
        advanceSnapshotCopies (2 * n);

        // 8. the measure display: about 1000 input samples per measure
        const int m = juce::jmax (1, ringLength / 1000);
        const int k = (n - displayCounter) / m;

        for (int j = 0; j < k; ++j)
        {
            const int index = displayCounter % m + j * m;

            if (index < n)
                displayQueue->pushSingle (stutterBuffer.getSample (0, index));
        }

        displayCounter = (displayCounter + n) % m;
    }

    // 9. the dry signal
    thruStrip.process (io);

    // The work buffer still holds the captured input, which would be added to the output a second
    // time if the loop is off.
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::clear (stutterBuffer.getWritePointer (ch), n);

    // 10. the loop; while off only the tails sound
    if (ready && param (enabledIndex).getValue() != 0.0f && grainLength > 0)
    {
        const float phase = grainPhase.load();
        // Whole samples are skipped by the start index j below; this remaining fraction goes to
        // the varispeed reader.
        const float frac = phase - std::floor (phase);

        rateList.resize (n);
        double sum = 0.0;

        for (int i = 0; i < n; ++i)
        {
            const float r = rateSmoother.getNextValue();
            rateList.setUnchecked (i, r);
            sum += r;
        }

        // 512 samples at rate 1.5 from a fraction of 0.25 need 768.25, rounded up to 769, plus one
        // guard sample.
        const int need = juce::jmin ((int) std::ceil (sum + frac) + 1, scratchStorage.getNumSamples());
        readScratch.setDataToReferTo (scratchStorage.getArrayOfWritePointers(), 2, need);

        int filled = 0;
        int j = (int) std::fmod (phase, (float) grainLength);
        const float move = param (moveIndex).getModulatedValue();

        // Lays the grain end to end into the scratch buffer. A rebuild at the seam can change
        // grainLength, which is why j and the length are checked again on each pass.
        while (filled < need && grainLength > 0)
        {
            j = juce::jlimit (0, grainLength - 1, j);
            const int run = juce::jmin (grainLength - j, need - filled);

            for (int ch = 0; ch < 2; ++ch)
                readScratch.copyFrom (ch, filled, grainBuffer, ch, j, run);

            filled += run;
            j += run;

            if (j >= grainLength)
            {
                j = 0;

                if (move != 0.0f)
                {
                    if (ModulatorSupport::isInMeasures (param (moveIndex)))
                    {
                        // A length of 0.125 and a move of 1 in a 96000 sample measure shift the
                        // start by 12000. The double remainder below keeps the start within the
                        // measure when a negative move takes it under 0.
                        const double shift = (double) param (lengthIndex).getModulatedValue() * spm * move;
                        const auto moved = (juce::int64) ((double) grainStart.load() + shift + spm);
                        grainStart = (int) (((moved % spm) + spm) % spm);
                    }

                    // Done even if the start has not moved, so a moving grain picks up what has
                    // been recorded since.
                    rebuildGrain (true);
                }
            }
        }

        if (filled < need)
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::clear (readScratch.getWritePointer (ch, filled), need - filled);

        varispeed.readAtRates (readScratch, stutterBuffer, rateList, frac);

        // The phase advances by the sum of the rates: 512 samples at rate 2 move it 1024 grain
        // samples on, wrapped at the grain's end.
        if (grainLength > 0)
            grainPhase = (float) std::fmod (sum + (double) grainPhase.load(), (double) grainLength);
    }

    // 11. tails of replaced grains
    tailLine.process (stutterBuffer);

    // 12. level matching; a silent loop keeps the last target instead of dividing by 0
    if (dynamicsEnabled)
    {
        // Measured with the tails included but before the stutter strip, so the strip's volume is
        // not evened out again.
        const float outLevel = 0.5f * blockRms (stutterBuffer, 1, n) + 0.5f * blockRms (stutterBuffer, 0, n);

        // An input level of 0.2 against a loop level of 0.1 aims for a gain of 2. The limits, an
        // eighth and eight times, keep a very quiet loop from being raised without bound.
        if (outLevel > levelFloor)
            dynamicsGain.setTargetValue (juce::jlimit (0.125f, 8.0f, inLevel / outLevel));

        // Taking the gain on both sides of skip(n) gives a straight ramp over the block instead of
        // a step at its start.
        const float from = dynamicsGain.getCurrentValue();
        const float to = dynamicsGain.skip (n);

        for (int ch = 0; ch < 2; ++ch)
            stutterBuffer.applyGainRamp (ch, 0, n, from, to);
    }

    // The display gets the level reached at the end of the block.
    gateLevel.skip (n);
    gateLevelShown.store (gateLevel.getCurrentValue(), std::memory_order_relaxed);

    // 13., 14.
    stutterStrip.process (stutterBuffer);
    // A mono output gets the left channel of the loop alone.
    io.addFrom (0, 0, stutterBuffer, 0, 0, n);

    if (io.getNumChannels() > 1)
        io.addFrom (1, 0, stutterBuffer, 1, 0, n);
}

// Reads nothing from the tree: it only opens the current range of "Grain Move" to its full range.
void StutterProcessor::loadExtraState (juce::ValueTree)
{
    auto& move = param (moveIndex);
    move.setCurrentRange (move.getFullRange().start, move.getFullRange().end);
}
