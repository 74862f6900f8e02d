/*
 * Records the input into a ring of two measures while the transport plays, and on a winning
 * sixteenth step replays a segment of it, repeated, reversed or repitched. processInternal cuts a
 * block into prepared-size chunks; processChunk records, lets evaluateStep choose the segment
 * sample by sample, and writes the replay to a wet buffer. That buffer passes the filter, the
 * envelope and the wet strip before it is added to the dry signal. evaluateStep leaves marks in
 * envelopeEvents, which applyEnvelope consumes later in the same chunk. updateRing must run before
 * any position is used, since a new measure length makes the old ones meaningless.
 */
#include "GlitchProcessor.h"

#include "RhythmTiming.h"
#include "processor/MemberSessions.h"
#include "effects/time/StartDefaults.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// -20 dB gives 0.1; from -100 dB down the gain is exactly 0, so a faded edge reaches true silence.
float dbToGainFloored (float db) noexcept { return db <= -100.0f ? 0.0f : std::pow (10.0f, db * 0.05f); }

// The value is in percent but the default is on the 0..1 scale: 50 with 0.0 starts at half and
// resets to nothing.
void configurePercent (MidiParam& p, float value, float defaultNormalised)
{
    p.setUnits ("%");
    p.setRange (0.0f, 100.0f);
    p.setCurrentRange (0.0f, 100.0f);
    p.setUnnormalisedValue (value);
    p.setDefaultValue (defaultNormalised, true);
}

/** Copies n samples into the ring from position on, wrapping, with NaN and infinite ones
    written as 0, in one pass: by the exponent bits, so the loop runs in vector registers. */
void recordFinite (float* ring, int ringLength, int position, const float* source, int n) noexcept
{
    // With a ring of 1000, position 900 and 300 samples, the first pass writes 100 at 900 and the
    // second 200 at 0. ringLength must be above zero and position below it, or a pass would make
    // no headway.
    for (int offset = 0; offset < n;)
    {
        const int length = juce::jmin (n - offset, ringLength - position);
        float* out = ring + position;
        const float* in = source + offset;

        for (int i = 0; i < length; ++i)
        {
            std::uint32_t bits;
            // memcpy reads the float's bits without breaking the aliasing rules.
            std::memcpy (&bits, in + i, sizeof (bits));
            // An exponent of all ones means infinity or NaN, whatever the sign and mantissa.
            bits = (bits & 0x7f800000u) == 0x7f800000u ? 0u : bits;
            std::memcpy (out + i, &bits, sizeof (bits));
        }

        offset += length;
        position = (position + length) % ringLength;
    }
}
} // namespace

// The order of the addParam calls fixes the parameter indices that the rest of the class uses, so
// a new parameter in between would shift those after it.
GlitchProcessor::GlitchProcessor()
    : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;
    getEnabledParam().setUnnormalisedValue (1.0f);

    filter.getEnabledParam().setUnnormalisedValue (1.0f);
    filter.setFilterMode (3);
    filter.setUsesDefaultPreset (false);

    addParam (std::make_unique<MidiParam> (getEnabledParam()));
    addParam (std::make_unique<MidiParam> ("Dry", dryStrip.getVolume())).setParamName ("Dry");
    addParam (std::make_unique<MidiParam> ("Wet", wetStrip.getVolume())).setParamName ("Wet");

    addParam (std::make_unique<MidiParam> ("Length", juce::NormalisableRange<float> (0.015625f, 1.0f)));
    addParam (std::make_unique<MidiParam> ("Repeats", juce::NormalisableRange<float> (1.0f, 16.0f)));
    // Pitch Shift does not exist yet, so this call sets Length and Repeats; the call after Pitch
    // Shift is added covers that one too.
    applyFixedRanges();
    param (lengthIndex).setUnnormalisedValue (0.5f);
    param (repeatsIndex).setUnnormalisedValue (8.0f);
    param (repeatsIndex).setDefaultValue (0.5f, true);

    auto& decay = addParam (std::make_unique<MidiParam> ("Decay", juce::NormalisableRange<float> (0.0f, 3.0f)));
    decay.setUnits ("dB");
    decay.setUnnormalisedValue (0.2f);
    decay.setDefaultValue (0.5f, true);

    auto& pan = addParam (std::make_unique<MidiParam> ("Pan", wetStrip.getPan()));
    pan.setCurrentRange (pan.getFullRange().start, pan.getFullRange().end);

    configurePercent (addParam (std::make_unique<MidiParam> ("Reverse Chance", juce::NormalisableRange<float> (0.0f, 1.0f))), 0.0f, 0.5f);
    configurePercent (addParam (std::make_unique<MidiParam> ("Pitch Chance", juce::NormalisableRange<float> (0.0f, 1.0f))), 0.0f, 0.5f);

    auto& shift = addParam (std::make_unique<MidiParam> ("Pitch Shift", juce::NormalisableRange<float> (-12.0f, 12.0f)));
    jassert (&shift == getParam (pitchShiftIndex));
    applyFixedRanges();
    shift.setUnnormalisedValue (0.0f);
    shift.setDefaultValue (0.5f, true);

    configurePercent (addParam (std::make_unique<MidiParam> ("Pitch Ramp", juce::NormalisableRange<float> (0.0f, 1.0f))), 50.0f, 0.0f);

    // One proxy per filter parameter, in the filter's order.
    for (int i = 0; i < filter.getNumParams(); ++i)
    {
        auto* inner = filter.getParam (i);
        const auto name = "Filter " + inner->getParameterID();
        addParam (std::make_unique<MidiParam> (name, *inner)).setParamName (name);
    }

    const int filterFreqProxy = (int) firstFilterIndex + (int) SweepwellProcessor::freqIndex;
    // Worked out at run time, because the envelope's proxies follow however many parameters the
    // filter has.
    firstEnvelopeIndex = firstFilterIndex + filter.getNumParams();

    const std::pair<const char*, MidiParam*> envelopeParams[] { { "Attack", &envelope->attackParam },
                                                                { "Decay", &envelope->decayParam },
                                                                { "Sustain", &envelope->sustainParam },
                                                                { "Release", &envelope->releaseParam } };
    const float envelopeDefaults[] { 0.0f, 0.5f, 1.0f, 1.0f };

    for (size_t i = 0; i < std::size (envelopeParams); ++i)
    {
        // The "ADSR " prefix keeps this Decay's identifier apart from the Decay above, which is
        // the loss in dB per repeat.
        auto& p = addParam (std::make_unique<MidiParam> (juce::String ("ADSR ") + envelopeParams[i].first, *envelopeParams[i].second));
        p.setParamName (envelopeParams[i].first);
        p.setDefaultValue (envelopeDefaults[i], true);
        p.setValueInternal (envelopeDefaults[i], false);
    }

    // The filter's LFO knobs steer an LFO of this effect's own, which sweeps the filter's cutoff.
    if (auto mod = getOrCreateModulator (AutoMod::lfoType, &param (filterFreqProxy)))
    {
        mod->locked = true;
        filterLfo = dynamic_cast<WaveGenMod*> (mod.get());
    }

    // Without an LFO the proxies stay on the filter's own LFO parameters, as they were built.
    if (filterLfo != nullptr)
    {
        const std::pair<int, MidiParam*> rebinds[] { { (int) SweepwellProcessor::lfoFreqIndex, &filterLfo->freqParam },
                                                     { SweepwellProcessor::lfoAmpIndex, &filterLfo->ampParam },
                                                     { SweepwellProcessor::lfoWarpIndex, &filterLfo->skewParam },
                                                     { SweepwellProcessor::lfoPhaseIndex, &filterLfo->phaseParam } };

        for (const auto& [index, target] : rebinds)
        {
            auto& proxy = param ((int) firstFilterIndex + index);
            // Read before the proxy is pointed elsewhere and put back after, so the knob keeps its
            // label.
            const auto shownName = proxy.getParamName();
            proxy.linkTo (target, false);
            proxy.setParamName (shownName);
        }

        // After the loop, which would otherwise put the filter's own name back.
        param ((int) firstFilterIndex + (int) SweepwellProcessor::lfoFreqIndex).setParamName ("Filter LFO F");
    }

    // The strips mix dry and wet, so the base passes the effect's output as it is.
    getMixParam().setValueInternal (1.0f, false);
    glitchStorage.setSize (2, 512);
    glitchStorage.clear();
    ringStore.reserve (1024);

    // A fresh glitch plays at its start values; these few reset elsewhere (to their mid travel).
    adoptStartValuesAsDefaults (*this);
    for (const auto& [index, resetNormalised] : { std::pair<int, float> { lengthIndex, 0.5f }, { repeatsIndex, 0.5f }, { decayIndex, 0.5f }, { reverseChanceIndex, 0.5f }, { pitchChanceIndex, 0.5f }, { pitchRampIndex, 0.0f } })
    {
        // Given on the host's (skewed) scale; the value object keeps defaults unskewed.
        const float skew = param (index).getNormalisableRange().skew;
        // The host's scale is the linear proportion raised to the skew, so the inverse power goes
        // back: at skew 0.5, mid travel is 0.5 to the power 2, or 0.25. Skipped at skew 1 and at
        // 0, where both scales agree.
        param (index).setDefaultValue (skew != 1.0f && resetNormalised > 0.0f ? std::pow (resetNormalised, 1.0f / skew) : resetNormalised, true);
    }

    registerParameters();
    // Started last, so a tick finds all parameters and buffers in place.
    startTimerHz (10);
}

GlitchProcessor::~GlitchProcessor()
{
    // First, so that no tick meets a half-destroyed object.
    stopTimer();
    stopWorkerThreads();
}

// Also run after a session loads, so it must bear repeating and leave the current values to its
// callers.
void GlitchProcessor::applyFixedRanges()
{
    auto& length = param (lengthIndex);
    length.setRangeForMode (ParameterValueObject::beatModeIndex, { 0.015625f, 1.0f }, 0, false);
    length.setBeatQuantisation (3);
    length.setRange (0.015625f, 1.0f);
    length.setCurrentRange (0.015625f, 1.0f);
    length.setUnits ("meas");
    length.displayPrefix = "1/"; // shown as a fraction of a measure
    length.setSkewForCentre (0.2);
    // Needs the skew set just above. With 0.2 at the centre this comes to about 0.187, the linear
    // place of 0.2 between 0.015625 and 1.
    length.setDefaultValue (std::pow (0.5f, 1.0f / length.getNormalisableRange().skew), true); // mid travel on the host's scale

    auto& repeats = param (repeatsIndex);
    repeats.setRange (1.0f, 16.0f);
    repeats.setCurrentRange (1.0f, 16.0f);
    if (auto* vo = repeats.getValueObject())
        vo->isInteger = true;

    // False during the constructor's first call, when the parameter has not been added.
    if (getNumParams() > pitchShiftIndex)
    {
        auto& shift = param (pitchShiftIndex);
        shift.setRange (-12.0f, 12.0f);
        shift.setCurrentRange (-12.0f, 12.0f);
        shift.setRangeForMode (ParameterValueObject::pitchModeIndex, { -12.0f, 12.0f }, 0, false);
        shift.setPitchQuantisation (4095);
        shift.setUnits ("semis");
    }
}

// Sizes the buffers for one chunk of maxBlock samples; processInternal takes its chunk size from
// glitchStorage, so these sizes bound all later writes.
void GlitchProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    maxBlock = juce::jmax (1, maxBlock);
    setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    glitchStorage.setSize (2, maxBlock);
    glitchStorage.clear();
    // One mark per sample of the longest chunk, as evaluateStep writes at the sample's own index.
    envelopeEvents.assign ((size_t) maxBlock, noEvent);
    firstEvent = endOfEvents = 0;

    // Room for the present tempo's two measures now; a slower tempo is met off the audio thread.
    ringStore.reserve (juce::jmax (4 * maxBlock, 2 * RhythmTiming::measureSamples (sharedState())));
    // Length 0 and no identity make the next updateRing see a change, which resets playback and
    // takes a new view.
    ringLength = 0;
    ringIdentity = nullptr;
    ringReady = false;

    filter.setUsesDefaultPreset (false);
    filter.setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    filter.prepareToPlay (sampleRate, maxBlock);
    envelope->setSampleRate ((int) sampleRate);
    dryStrip.prepare (sampleRate, maxBlock);
    wetStrip.prepare (sampleRate, maxBlock);
}

void GlitchProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    // The inner filter is run by this effect and not by a host, so the play head has to be handed
    // on.
    filter.setPlayHead (newPlayHead);
}

void GlitchProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int total = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    // Prepared for 512, a block of 1200 runs as 512, 512 and 176.
    const int step = juce::jmax (1, glitchStorage.getNumSamples());

    if (channels == 0)
        return;

    bool filterSilent = true;

    // A block longer than prepared runs in prepared-size pieces, so nothing grows here.
    for (int start = 0; start < total; start += step)
    {
        // Refers to the caller's memory, so each chunk is worked in place.
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), channels, start, juce::jmin (step, total - start));
        // The call stands left of &&: the other way round, one chunk that sounded would keep the
        // later ones from being processed.
        filterSilent = processChunk (piece, midi) && filterSilent;
    }

    // Between replays the cutoff sweep is not heard: the LFO then forms only the last value
    // of a block, the one the cutoff reads, and its phase moves on as it would.
    if (filterLfo != nullptr)
        filterLfo->onlyLastValueRead.store (filterSilent, std::memory_order_relaxed);
}

void GlitchProcessor::resetPlayback() noexcept
{
    // Below zero means that no replay is running.
    chances.currentStep = -1;
    writePosition = 0;
    readPosition = 0.0f;
    // With lastStep at 0, a start from position 0 makes no draw until step 1 begins.
    loopStart = loopEnd = repeatCount = lastStep = 0;
    startRate = targetRate = decayGain = 1.0f;
    // Makes whatever the ring still holds read as silence.
    validSamples = 0;
}

// A view that fails leaves ringReady false, and it is not tried again until the length or the
// store's identity changes. Until then the chunk still runs its dry path, filter and envelope.
void GlitchProcessor::updateRing (int wantedLength) noexcept
{
    const void* id = ringStore.identity();

    if (wantedLength == ringLength && id == ringIdentity)
        return;

    // A new measure length (or a new store) invalidates every position; what the ring
    // held counts as silence until it is written again, so nothing is cleared in bulk.
    ringLength = wantedLength;
    ringIdentity = id;
    resetPlayback();
    ringReady = ringStore.view (captureRing, wantedLength);
}

// Acts on the first sample of a new step: draws its chance, marks the envelope and, on a win, sets
// up the segment and its rates. The ring's 32 sixteenths fold onto 16 steps: at 96000 samples a
// measure a step lasts 6000, so position 102000 is the 17th count and step 1.
void GlitchProcessor::evaluateStep (int spm, int position, int sample) noexcept
{
    const int stepLength = juce::jmax (1, (int) (spm * 0.0625));
    const int step = (position / stepLength) % 16;

    if (step == lastStep)
        return;

    lastStep = step;
    const int idx = step % chances.size();

    if (endOfEvents <= firstEvent)
        firstEvent = sample;

    // firstEvent up to, not including, endOfEvents spans this chunk's marks; an end not past the
    // start means there are none.
    endOfEvents = sample + 1;
    const float p = chances.getProbability (idx);

    // A tie loses. A loss leaves currentStep alone, so a running replay goes on beneath the
    // envelope's release.
    if (p <= chances.nextDraw())
    {
        envelopeEvents[(size_t) sample] = releaseEvent;
        return;
    }

    chances.currentStep = idx;
    const float len = param (lengthIndex).getModulatedValue();
    envelopeEvents[(size_t) sample] = startEvent;

    if (param (reverseChanceIndex).getModulatedValue() * 0.01f < chanceRandom.nextFloat())
        startRate = targetRate = 1.0f;
    else
        startRate = targetRate = -1.0f;

    // A pitch win overrides a reverse drawn above, as the new rate is positive: +12 semitones give
    // 2, -12 give 0.5.
    if (chanceRandom.nextFloat() < param (pitchChanceIndex).getModulatedValue() * 0.01f)
        startRate = targetRate = std::exp2 (param (pitchShiftIndex).getModulatedValue() / 12.0f);

    loopStart = (int) (lastStep * spm * 0.0625);
    // The length grows with the rate so that a pass keeps its duration: half of a 96000 measure at
    // rate 2 spans 96000 samples, read in 48000.
    loopEnd = ((int) (std::abs (targetRate) * (float) (int) (len * (float) spm)) + loopStart) % ringLength;

    // The step starts at the write head itself: its first sample counts as held too.
    const bool holdsWriteHead = (loopStart < loopEnd && loopStart <= position && position < loopEnd)
                                || (loopStart > loopEnd && (position >= loopStart || position < loopEnd));

    // The segment would be read while it is being recorded, so the same place in the ring's other
    // measure is taken. At position 24000 with 96000 a measure, 24000 to 72000 becomes 120000 to
    // 168000, the measure before.
    if (holdsWriteHead)
    {
        loopStart = (loopStart + spm) % (2 * spm);
        loopEnd = (loopEnd + spm) % (2 * spm);
    }

    repeatCount = 0;
    // One rate before the start: the step's first sample plays the segment's first,
    // so a replay lands a whole measure after what it repeats.
    readPosition = (float) (targetRate <= 0.0f ? loopEnd : loopStart) - startRate;
}

// Adds the replay to io in place. Returns true when nothing was replayed and the filter holds no
// sound, which lets processInternal spare the LFO's work.
bool GlitchProcessor::processChunk (juce::AudioBuffer<float>& io, juce::MidiBuffer& midi)
{
    bool replayed = false;
    const int n = io.getNumSamples();
    auto& shared = sharedState();
    const int spm = RhythmTiming::measureSamples (shared);
    // Two measures, so that one can be repeated while the other is written. Checked per chunk to
    // catch a tempo change before any position is used.
    updateRing (2 * spm);

    glitchBuffer.setDataToReferTo (glitchStorage.getArrayOfWritePointers(), 2, n);
    // The replay loop skips samples that play nothing, so they must already be silent.
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::clear (glitchBuffer.getWritePointer (ch), n);

    if (ringReady)
    {
        const auto play = RhythmTiming::readPlayState (shared);
        // Steps follow each sample's own place in the ring, not the block's.
        const int blockStart = play.playing ? writePosition : 0;

        if (play.playing)
        {
            // A bad input sample never settles in the ring.
            for (int ch = 0; ch < 2; ++ch)
                recordFinite (captureRing.getWritePointer (ch), ringLength, writePosition,
                              io.getReadPointer (juce::jmin (ch, io.getNumChannels() - 1)), n);

            // The ring fills from 0, so a single mark is enough; once the head reaches the end,
            // the whole ring counts. In a ring of 1000, 50 samples at 900 give 950, and 100 give
            // 1000.
            validSamples = writePosition + n >= ringLength ? ringLength : juce::jmax (validSamples, writePosition + n);
            writePosition = (writePosition + n) % ringLength;
        }
        else
        {
            writePosition = 0;
        }

        // A segment may run over the ring's end: from 180000 to 12000 in 192000 samples is 24000.
        const int segLen = loopEnd - loopStart < 0 ? loopEnd - loopStart + ringLength : loopEnd - loopStart;
        const float t = juce::jlimit (0.0f, 1.0f, param (pitchRampIndex).getModulatedValue() * 0.01f);
        const float decayDb = param (decayIndex).getModulatedValue();
        const int repeats = juce::jmax (1, (int) param (repeatsIndex).getModulatedValue());
        const float len = param (lengthIndex).getModulatedValue();
        // The edge fades last 20 ms, or a tenth of a shorter segment. A width of 0 is harmless
        // below, where any distance reaches it before the division.
        const float edgeWidth = juce::jmin ((float) shared.deviceSetup.sampleRate.get() / 50.0f, (float) segLen / 10.0f);
        const float ringEnd = (float) ringLength;
        const float* ring[2] { captureRing.getReadPointer (0), captureRing.getReadPointer (1) };
        float* out[2] { glitchBuffer.getWritePointer (0), glitchBuffer.getWritePointer (1) };
        // The pitch glides back by 0.02 t of the way every 10 ms, sample by sample.
        const double glideSamples = juce::jmax (1.0, 0.01 * shared.deviceSetup.sampleRate.get());
        // The root spreads the change over single samples: at 48 kHz and a full ramp, 480 steps of
        // about 0.000042 leave 0.98 of the distance. A ramp of 0 gives no glide.
        const auto glide = (float) (1.0 - std::pow (1.0 - 0.02 * (double) t, 1.0 / glideSamples));

        const int stepLength = juce::jmax (1, (int) (spm * 0.0625));

        for (int i = 0; i < n; ++i)
        {
            const int position = play.playing ? (blockStart + i) % ringLength : 0;
            evaluateStep (spm, position, i);

            if (chances.currentStep.load (std::memory_order_relaxed) < 0)
            {
                // Nothing plays until the step changes: at the next step's start or the ring's wrap.
                if (! play.playing)
                    break;

                // Less one for the loop's own increment: at position 5990 with steps of 6000, i
                // gains 9 here and 1 there, landing on 6000. The ring's end counts too, as its
                // length need not be a multiple of the step.
                i += juce::jmin (stepLength - position % stepLength, ringLength - position) - 1;
                continue;
            }

            // The rate glides towards normal speed in the replay's own direction.
            const float m = targetRate < 0.0f ? -1.0f : 1.0f;
            // The first pass is at full level; at 3 dB of decay the third is 6 dB down, about 0.5.
            decayGain = repeatCount < 1 ? 1.0f : dbToGainFloored (-decayDb * (float) repeatCount);

            // Kept in startRate below, so the glide builds on itself from sample to sample.
            const float rate = juce::jlimit (-4.0f, 4.0f, startRate + (m - startRate) * glide);
            readPosition += rate;
            startRate = rate;

            const float d = juce::jmin (std::abs (readPosition - (float) loopStart), std::abs (readPosition - (float) loopEnd));
            // Straight in dB: silent at the edge, -50 dB halfway through the width, full level
            // from the width on.
            const float edgeGain = d >= edgeWidth ? 1.0f : dbToGainFloored (-100.0f * (1.0f - d / edgeWidth));

            // The end may be met just before or just after the wrap of the ring.
            const float wrapped = readPosition >= ringEnd ? readPosition - ringEnd : (readPosition < 0.0f ? readPosition + ringEnd : readPosition);
            auto endsHere = [&] (float pos)
            {
                // The position moves by a whole rate and can step over the edge, so a window one
                // rate wide catches it: at rate 2 with the end at 100, 99 moves to 101 and counts.
                return rate >= 0.0f ? ((float) loopEnd <= pos && pos <= (float) loopEnd + rate)
                                    : ((float) loopStart + rate <= pos && pos < (float) loopStart);
            };

            if (endsHere (readPosition) || (wrapped != readPosition && endsHere (wrapped)))
            {
                ++repeatCount;
                // Each pass also jumps part of the way to normal speed: at a ramp of 50 %, a rate
                // of 2 becomes 1.5. At 100 % it arrives at once.
                const float r = startRate + (m - startRate) * t;
                // Sized again for the new rate, so the next pass keeps its duration as the pitch
                // changes. A reversed one starts from this new end, hence the order.
                loopEnd = ((int) (std::abs (r) * (float) (int) (len * (float) spm)) + loopStart + ringLength) % ringLength;
                readPosition = (float) (targetRate > 0.0f ? loopStart : loopEnd);
                startRate = r;

                if (repeatCount >= repeats)
                {
                    chances.currentStep = -1;
                    continue;
                }
            }

            if (readPosition >= ringEnd)
                readPosition -= ringEnd;
            else if (readPosition < 0.0f)
                readPosition += ringEnd;

            // Written as a negation so that NaN, which fails both comparisons, is caught as well.
            if (! (readPosition >= 0.0f && readPosition < ringEnd))
            {
                chances.currentStep = -1; // lost: never read outside the ring
                continue;
            }

            // A very long ring's length can round up as a float, so the index is held to the last
            // sample.
            const int k = juce::jmin ((int) readPosition, ringLength - 1);
            const float f = readPosition - (float) k;
            const float gain = edgeGain * decayGain;

            for (int ch = 0; ch < 2; ++ch)
            {
                const float a = k < validSamples ? ring[ch][k] : 0.0f;
                // The ring's last sample has no neighbour after it and is held flat.
                const float b = k + 1 < ringLength ? (k + 1 < validSamples ? ring[ch][k + 1] : 0.0f) : a;
                out[ch][i] = (a + (b - a) * f) * gain;
            }

            replayed = true;
        }

        measurePosition.store (std::fmod (readPosition, (float) spm) / (float) spm, std::memory_order_relaxed);
        tailSamples.store (repeats * ((loopEnd - loopStart + ringLength) % ringLength), std::memory_order_relaxed);
        // Start and end go out as one value, so a reader cannot pair the start of one segment with
        // the end of another.
        grainShown.store ({ loopStart, loopEnd }, std::memory_order_relaxed);
    }

    // Runs on silence too, so its ringing can die away after a replay.
    filter.processBlock (glitchBuffer, midi);
    dryStrip.process (io);
    // After the filter, so a release fades the filter's ringing as well.
    applyEnvelope (n);
    wetStrip.process (glitchBuffer);

    io.addFrom (0, 0, glitchBuffer, 0, 0, n);

    if (io.getNumChannels() > 1)
        io.addFrom (1, 0, glitchBuffer, 1, 0, n);

    return ! replayed && filter.getFilter().holdsNoSound();
}

void GlitchProcessor::applyEnvelope (int n) noexcept
{
    // The envelope starts and releases on the samples whose steps asked for it.
    auto applyTo = [this] (int from, int to)
    {
        if (to > from)
        {
            juce::AudioBuffer<float> piece (glitchBuffer.getArrayOfWritePointers(), 2, from, to - from);
            envelope->applyToBuffer (piece);
        }
    };

    int from = 0;

    // Steps start rarely: only the samples between the first and the last mark can hold one.
    for (int i = firstEvent; i < juce::jmin (n, endOfEvents); ++i)
    {
        const auto event = envelopeEvents[(size_t) i];

        if (event == noEvent)
            continue;

        // The samples before the mark are finished under the old state first. With marks at 100
        // and 400 of 512, the pieces are 0 to 99, 100 to 399 and 400 to 511.
        applyTo (from, i);
        from = i;
        // Cleared as it is read, or a later chunk would act on it again.
        envelopeEvents[(size_t) i] = noEvent;

        if (event == startEvent)
            envelope->startEnvelope (true);
        else if (envelope->isActive())
            envelope->releaseEnvelope (true); // an idle one would run a release of silence
    }

    applyTo (from, n);
    // Empties the range for the next chunk's marks.
    firstEvent = endOfEvents = 0;
}

float GlitchProcessor::getMeasurePosition() const noexcept
{
    auto& shared = sharedState();

    if (shared.deviceSetup.sampleRate.get() == 0.0)
        return 0.0f;

    // A reported tempo of zero, below zero or NaN gives 0; a missing position or tempo falls
    // through to the stored value.
    if (const auto position = shared.playHead.getPosition(); position.hasValue())
        if (const auto bpm = position->getBpm(); bpm.hasValue() && ! (*bpm > 0.0))
            return 0.0f;

    return measurePosition.load (std::memory_order_relaxed);
}

double GlitchProcessor::getTailLengthSeconds() const
{
    const double rate = sharedState().deviceSetup.sampleRate.get();
    // Eight repeats of 48000 samples at 48 kHz make 8 seconds; a rate of 0 must not divide.
    return rate == 0.0 ? 0.0 : tailSamples.load() / rate;
}

void GlitchProcessor::loadExtraState (juce::ValueTree tree)
{
    member_sessions::apply (tree, { &filter });
    chances.loadFrom (tree);
    // Older sessions stored other ranges for these; the effect's own win.
    applyFixedRanges();
}

void GlitchProcessor::saveExtraState (juce::ValueTree tree)
{
    // The filter and the chances share this one tree, and loadExtraState reads both back from it.
    filter.writeSessionInto (tree);
    chances.saveInto (tree);
}
