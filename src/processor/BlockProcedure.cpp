#include "BlockProcedure.h"
#include "InternalPlugin.h"

#include "EffectChain.h"
#include "base/CoarseClock.h"
#include "base/MidiBlockRoom.h"
#include "base/CycleClock.h"
#include "dsp/FlushDenormalsScope.h"
#include "parameters/ParameterEdits.h"

namespace
{
/** Work blocks of at most this many samples leave the load figure as it stands. */
constexpr int loadedBlockLength = 64;

/** MidiBuffer::isEmpty without the call: asked several times in every block. */
inline bool hasNoEvents (const juce::MidiBuffer& midi) noexcept
{
    return midi.data.isEmpty();
}

/** Brackets one block for the deferred-release machinery; only blocks long enough to
    have a load figure start the cycle clock as well. */
struct BlockBracket
{
    BlockBracket (AudioBlockCounter& counterToUse, bool timesLoad) noexcept
        : counter (counterToUse)
    {
        counter.blockStarted();

        if (timesLoad)
            loadStart = CycleClock::start();
    }

    ~BlockBracket() { counter.blockFinished(); }

    AudioBlockCounter& counter;
    CycleClock::Start loadStart;
};
} // namespace

BlockProcedure::BlockProcedure (InternalPlugin& processor) : owner (processor)
{
    loadFade.setCurrentAndTargetValue (-100.0f);

    limiter.setThreshold (0.0f);
    limiter.setAttack (44.1f);
    limiter.setRelease (4410.0f);

    keyboardState.addListener (&screenKeyboardNotes);
}

BlockProcedure::~BlockProcedure()
{
    keyboardState.removeListener (&screenKeyboardNotes);
}

bool BlockProcedure::isOversampling() const noexcept
{
    return owner.effectsHostMode && oversamplingFactor == 2 && oversampler != nullptr;
}

//==============================================================================
void BlockProcedure::prepare (double sampleRate, int hostBlock)
{
    if (owner.effectsHostMode && sampleRate < (double) oversamplingThresholdRate)
        oversamplingFactor = juce::jmax (oversamplingFactor, 2);

    // Once per process: blocks then time their load by the cycle counter.
    CycleClock::calibrate();

    const int factor = owner.effectsHostMode ? oversamplingFactor : 1;
    effectiveRate = factor * sampleRate;
    effectiveBlockSize = factor * hostBlock;
    hostBlockSize = hostBlock;

    baseSampleRate = (float) sampleRate;
    // Room for the largest layout, so a channel-count change never reallocates on the audio thread.
    const int channels = getLargestLayoutChannels();
    workChannels = channels;
    owner.setRateAndBufferSizeDetails (sampleRate, hostBlock);

    loadFade.reset ((int) std::floor (0.05 * effectiveRate));
    loadFade.setCurrentAndTargetValue (-100.0f);
    owner.loadFadeLevelDb = -100.0f;

    dryBuffer.setSize (channels, 2 * effectiveBlockSize, false, false, true);

    // The first block after this stamps.
    samplesPerStamp = juce::jmax (1, (int) (stampSeconds * sampleRate));
    samplesSinceStamp = samplesPerStamp;

    // 5 ms of host samples, advanced by work-buffer samples: when oversampled it runs twice as fast.
    mixSmoother.reset ((int) std::floor (0.005 * sampleRate));
    mixSmoother.setCurrentAndTargetValue (mixSmoother.getTargetValue());

    // MIDI buffers keep room for a busy block so the audio thread does not grow them.
    for (auto* m : { &localMidi, &chunkMidi, &chunkOutput })
        m->ensureSize ((size_t) midiBlockRoomBytes);

    if (owner.effectsHostMode && oversamplingFactor > 1)
        rebuildOversampler (channels, hostBlock);

    // Hosts compensate for the oversampler's delay, reported in host samples; told
    // once, and only when it changed, since hosts treat every report as a change.
    const int latency = oversampler != nullptr ? juce::roundToInt (oversampler->getLatencyInSamples()) : 0;

    if (latency != owner.getLatencySamples())
        owner.setLatencySamples (latency);

    if (owner.effectsHostMode)
    {
        if (juce::PluginHostType().isBitwigStudio())
            MidiParam::hostGestures = false;

        owner.sharedData->deviceSetup.sampleRate = effectiveRate;
        owner.sharedData->deviceSetup.bufferSize = effectiveBlockSize;
    }

    if (owner.effectsHost != nullptr)
        owner.effectsHost->prepareToPlay (effectiveRate, effectiveBlockSize);

    owner.inputStrip.prepare (sampleRate, hostBlock);
    owner.outputStrip.prepare (effectiveRate, effectiveBlockSize);
    // A top-level processor's output meters read the input strip's samples while the
    // block comes out as it went in (nothing follows a top-level processor's own).
    owner.outputStrip.followLevelsOf (owner.effectsHostMode && factor == 1 ? &owner.inputStrip : nullptr);

    owner.prepareInternal (effectiveRate, effectiveBlockSize);
    keyboardState.reset();
    prepared = true;
}

void BlockProcedure::rebuildOversampler (int channels, int hostBlock)
{
    oversamplingFactor = juce::jmax (oversamplingFactor, 2);
    oversamplerChannels = channels;
    oversampler = std::make_unique<juce::dsp::Oversampling<float>> ((size_t) channels, (size_t) std::log2 (oversamplingFactor),
                                                                    juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    oversampler->initProcessing ((size_t) hostBlock);
    stereoOversampler.prepare (juce::roundToInt (std::log2 (oversamplingFactor)), hostBlock);
    raisedChannels.setSize (2, oversamplingFactor * hostBlock);
    raisedFrames = nullptr;
}

int BlockProcedure::getLargestLayoutChannels() const
{
    // The main buses take up to two channels (isBusesLayoutSupported); other buses keep theirs.
    auto sum = [this] (bool isInput)
    {
        int total = 0;

        for (int i = 0; i < owner.getBusCount (isInput); ++i)
            total += i == 0 ? juce::jmax (2, owner.getChannelCountOfBus (isInput, i)) : owner.getChannelCountOfBus (isInput, i);

        return total;
    };

    return juce::jlimit (1, 32, juce::jmax (sum (true), sum (false), owner.getTotalNumInputChannels(), owner.getTotalNumOutputChannels()));
}

int BlockProcedure::getMaxChunkLength() const noexcept
{
    // Modulators hold one work block each; an oversampled block is twice the host's.
    const int factor = isOversampling() ? oversamplingFactor : 1;
    return juce::jmax (1, juce::jmin (hostBlockSize, AutoMod::reservedBlockLength / factor));
}

//==============================================================================
void BlockProcedure::processFlushed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    replacedDrySamples = 0; // a block that returns early replaces nothing

    if (owner.sharedData->noAudioProcessing.load())
    {
        midi.clear();

        if (! buffer.hasBeenCleared())
            buffer.clear();

        return;
    }

    if (owner.getSampleRate() == 0.0 || ! prepared)
        return;

    if (isSteadyBlock (buffer, midi))
    {
        processSteadyBlock (buffer, midi);
        return;
    }

    const int numSamples = buffer.getNumSamples();
    const int maxChunk = getMaxChunkLength();

    if (numSamples <= maxChunk)
    {
        processChunk (buffer, midi);
        return;
    }

    // A block larger than prepared, or than the modulators hold, is processed in
    // pieces, so no buffer has to grow on the audio thread.
    chunkOutput.clear();

    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const int length = juce::jmin (maxChunk, numSamples - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);

        chunkMidi.clear();
        chunkMidi.addEvents (midi, start, length, -start);
        processChunk (piece, chunkMidi);
        chunkOutput.addEvents (chunkMidi, 0, length, start);
    }

    midi.clear();
    midi.addEvents (chunkOutput, 0, numSamples, 0);
}

// Inline into processFlushed(): a steady block's whole cost is a few such questions and calls.
[[gnu::always_inline]] inline bool BlockProcedure::isSteadyBlock (const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
{
    // The block's own checks first, then the procedure's state, then what other threads change.
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    if (! steadyBlocksAllowed || n <= 0 || channels <= 0 || channels > juce::jmin (2, workChannels) || buffer.hasBeenCleared()
        || ! hasNoEvents (midi))
        return false;

    if (loadFade.isSmoothing() || loadFade.getCurrentValue() != 0.0f || isOversampling() || n > getMaxChunkLength())
        return false;

    if (screenKeyboardNotes.hasUnread() || owner.loadPending.load() || owner.isBusy())
        return false;

    // As choosePath decides whether the block keeps a dry copy.
    if (! (owner.mixAlways || owner.effectsHostMode))
        return ! owner.mixedByOwner;

    if (mixSmoother.isSmoothing() || mixSmoother.getCurrentValue() != 1.0f)
        return false;

    // The count is read before the values, so an edit made after them moves it for the next block.
    if (const auto edits = ParameterEdits::count(); edits != fullWetAtEdits)
    {
        if (wetTarget() != 1.0f)
            return false;

        fullWetAtEdits = edits;
    }

    return true;
}

// One function: the steps' calls and returns were a large share of a short steady block.
[[gnu::flatten]] void BlockProcedure::processSteadyBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const bool timesLoad = n > loadedBlockLength;
    const BlockBracket block (owner.blockCounter, timesLoad);
    stampBlock (n);

    // No notes came in or were played on screen: the keyboard state has nothing to take.
    owner.outputStrip.beginFollowedBlock (n);
    owner.inputStrip.process (buffer);
    // Worked in place on every channel of the block, at most two: nothing to zero or repeat afterwards.
    workBuffer.setDataToReferTo (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);

    if (owner.effectsHostMode)
        followTransport (n, owner.getSampleRate());

    if (! hasNoEvents (localMidi))
        localMidi.clear();

    midiInActivity = nextActivity (midiInActivity, false, 0.0f);

    // Neither a settled fade nor a full-wet mix reads the dry signal.
    dryCopied = false;
    owner.runModulators (workBuffer, midi);
    owner.processInternal (workBuffer, localMidi);
    owner.loadFadeLevelDb.store (0.0f, std::memory_order_release);

    // A plain effect has no chain and applies no modulation of its own: no call for nothing.
    if (owner.effectsHost != nullptr || owner.effectsHostMode)
        runChainAndModulation (midi);
    else if (owner.slotModule)
        owner.applyModulationToParameters(); // nothing unless its modulators ran
    finishWork (midi, n);

    if (timesLoad)
        measureLoad (CycleClock::secondsSince (block.loadStart), n, owner.getSampleRate());
}

bool BlockProcedure::passesWorkUnchanged (const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
{
    if (! prepared || owner.getSampleRate() == 0.0 || owner.sharedData->noAudioProcessing.load())
        return false;

    if (owner.effectsHostMode || owner.slotModule || owner.mixAlways || owner.effectsHost != nullptr)
        return false;

    // MIDI may be learnt or mapped; channels past the work channels are copies.
    if (! midi.isEmpty() || buffer.hasBeenCleared() || buffer.getNumSamples() > getMaxChunkLength()
        || buffer.getNumChannels() > juce::jmin (2, workChannels))
        return false;

    if (owner.loadPending.load() || owner.isBusy() || loadFade.isSmoothing() || loadFade.getCurrentValue() != 0.0f)
        return false;

    // Both asked, as process() would: a change starts its ramp now.
    const bool inputUnchanged = owner.inputStrip.leavesSamplesUnchanged();
    return owner.outputStrip.leavesSamplesUnchanged() && inputUnchanged;
}

void BlockProcedure::processNested (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (! passesWorkUnchanged (buffer, midi))
    {
        process (buffer, midi);
        return;
    }

    // The owner's block brackets this one for released objects; the load machinery
    // reads when a block last ran and the output level.
    stampBlock (buffer.getNumSamples());
    localMidi.clear();
    owner.processInternal (buffer, localMidi);
    owner.outputStrip.measure (buffer);
}

void BlockProcedure::processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const double hostRate = owner.getSampleRate();

    // The oversampler is built for the largest layout; a block with fewer channels uses
    // the first ones, one with more (never a layout the buses allow) repeats them.
    const bool oversampled = isOversampling();
    const int oversampledChannels = oversampled ? juce::jmin (buffer.getNumChannels(), oversamplerChannels) : 0;

    const bool timesLoad = (oversampled ? n * oversamplingFactor : n) > loadedBlockLength;
    const BlockBracket block (owner.blockCounter, timesLoad);
    stampBlock (n);

    updateKeyboardState (midi);

    if (! oversampled)
        owner.outputStrip.beginFollowedBlock (n);

    owner.inputStrip.process (buffer);
    fillWorkBuffer (buffer, oversampled, oversampledChannels);

    const int workSamples = workBuffer.getNumSamples();

    if (workSamples > 0)
    {
        if (owner.effectsHostMode)
            followTransport (n, hostRate);

        copyLocalMidi (midi);
        handleMidiInput (midi);
        choosePath (midi);
        crossfadeLoad (workSamples);
        runChainAndModulation (midi);
        finishWork (midi, n);
        if (timesLoad)
            measureLoad (CycleClock::secondsSince (block.loadStart), n, hostRate);
    }

    writeOutput (buffer, oversampled, oversampledChannels, workSamples);
}

void BlockProcedure::fillWorkBuffer (juce::AudioBuffer<float>& buffer, bool oversampled, int oversampledChannels)
{
    // Only the channels set below are read: zeroing all 32 would cost every block a string store.
    float* channels[32];

    if (oversampled && oversampledChannels == 2 && buffer.getNumSamples() <= hostBlockSize)
    {
        const int n = buffer.getNumSamples();
        const int raised = n * oversamplingFactor;
        raisedFrames = stereoOversampler.up (buffer.getReadPointer (0), buffer.getReadPointer (1), n);
        float* left = raisedChannels.getWritePointer (0);
        float* right = raisedChannels.getWritePointer (1);

        for (int i = 0; i < raised; ++i)
        {
            left[i] = raisedFrames[2 * i];
            right[i] = raisedFrames[2 * i + 1];
        }

        channels[0] = left;
        channels[1] = right;
        workBuffer.setDataToReferTo (channels, 2, raised);
        return;
    }

    raisedFrames = nullptr;

    if (oversampled)
    {
        upsampledBlock = oversampler->processSamplesUp (
            juce::dsp::AudioBlock<const float> (buffer).getSubsetChannelBlock (0, (size_t) oversampledChannels));
        const int numChannels = juce::jmin (32, oversampledChannels, (int) upsampledBlock.getNumChannels());

        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch] = upsampledBlock.getChannelPointer ((size_t) ch);

        workBuffer.setDataToReferTo (channels, numChannels, (int) upsampledBlock.getNumSamples());
        return;
    }

    // Without oversampling the work is done in the host's block itself, on as many
    // channels as the largest layout has. A block flagged clear may hold anything,
    // so it is zeroed first.
    const int n = buffer.getNumSamples();
    const int numChannels = std::min ({ 32, buffer.getNumChannels(), workChannels });
    const bool clear = buffer.hasBeenCleared();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        channels[ch] = buffer.getWritePointer (ch);

        if (clear)
            juce::FloatVectorOperations::clear (channels[ch], n);
    }

    workBuffer.setDataToReferTo (channels, numChannels, n);
}

void BlockProcedure::followTransport (int hostSamples, double hostRate)
{
    if (owner.usesDefaultPreset && ! owner.hasPresetName && ! owner.presetLoadRequested && ! owner.isBusy() && ! owner.isSaving())
        owner.requestWork (InternalPlugin::defaultPresetWork);

    // Several top-level processors share the transport: only its holder moves it.
    if (auto* host = owner.getPlayHead(); host != nullptr && owner.sharedData->playHead.claim (&owner))
    {
        if (owner.wrapperType == juce::AudioProcessor::wrapperType_Standalone || ! owner.followHostTransport)
            owner.sharedData->playHead.advance (hostSamples, (float) hostRate);
        else
            owner.sharedData->playHead.copyPositionFrom (host);
    }
}

void BlockProcedure::copyLocalMidi (const juce::MidiBuffer& midi)
{
    // Taken once per block: nothing before processInternal changes the block's MIDI.
    // Copied only when there is something to copy; clearing an empty buffer is free.
    localMidi.clear();

    if (! midi.isEmpty())
        localMidi.addEvents (midi, 0, -1, 0);
}

float BlockProcedure::wetTarget() const noexcept
{
    return owner.enabledParam.getModulatedValue() == 0.0f ? 0.0f : owner.mixParam.getModulatedValue() / 100.0f;
}

void BlockProcedure::keepDryCopy (int workSamples)
{
    dryCopied = true;

    for (int ch = 0; ch < juce::jmin (workBuffer.getNumChannels(), dryBuffer.getNumChannels()); ++ch)
        juce::FloatVectorOperations::copy (dryBuffer.getWritePointer (ch), workBuffer.getReadPointer (ch), workSamples);
}

void BlockProcedure::choosePath (juce::MidiBuffer& midi)
{
    const int workSamples = workBuffer.getNumSamples();
    replacedDrySamples = 0;
    const bool mixesItself = owner.mixAlways || owner.effectsHostMode;

    if (owner.loadPending.load())
    {
        keepDryCopy (workSamples);
        loadFade.setTargetValue (-100.0f);
        owner.processInternal (workBuffer, localMidi);

        if (mixesItself)
            applyDryWetMix (workBuffer);

        if (loadFade.getCurrentValue() <= -100.0f && owner.loadPending.exchange (false))
            owner.requestWork (InternalPlugin::loadRequestWork);

        return;
    }

    if (owner.isBusy())
    {
        keepDryCopy (workSamples);
        loadFade.setTargetValue (-100.0f);
        return;
    }

    // The dry signal is read only by a fade in progress or a mix away from full wet;
    // a processor that does not mix itself keeps it only for an owner that mixes it.
    const bool fadeSettled = ! loadFade.isSmoothing() && loadFade.getCurrentValue() == 0.0f;
    const bool mixSettled = mixesItself ? ! mixSmoother.isSmoothing() && mixSmoother.getCurrentValue() == 1.0f && wetTarget() == 1.0f
                                        : ! owner.mixedByOwner;

    if (fadeSettled && mixSettled)
        dryCopied = false;
    else
        keepDryCopy (workSamples);

    loadFade.setTargetValue (0.0f);
    owner.runModulators (workBuffer, midi);
    owner.processInternal (workBuffer, localMidi);

    // Not busy: asked just above.
    if (mixesItself)
        mixDryIntoWork (workBuffer);
}

void BlockProcedure::crossfadeLoad (int workSamples)
{
    // Crossfade processed against dry around loads.
    // 0 dB, the settled level, is unity without a power.
    auto gainOf = [] (float dB) { return dB == 0.0f ? 1.0f : dB <= -100.0f ? 0.0f : juce::Decibels::decibelsToGain (dB, -100.0f); };
    const float g0 = gainOf (loadFade.getCurrentValue());
    const float level = loadFade.skip (workSamples);
    owner.loadFadeLevelDb.store (level, std::memory_order_release);
    const float g1 = gainOf (level);

    if (g0 == 1.0f && g1 == 1.0f)
        return;

    for (int ch = 0; ch < workBuffer.getNumChannels(); ++ch)
    {
        workBuffer.applyGainRamp (ch, 0, workSamples, g0, g1);

        if (ch < dryBuffer.getNumChannels() && dryCopied)
            workBuffer.addFromWithRamp (ch, 0, dryBuffer.getReadPointer (ch), workSamples, 1.0f - g0, 1.0f - g1);
    }
}

void BlockProcedure::runChainAndModulation (juce::MidiBuffer& midi)
{
    if (auto* chain = owner.effectsHost.get())
    {
        // The slots' parameters learn only from events.
        if (! hasNoEvents (midi))
            chain->updateParams (midi);

        if (! chain->passesUnchanged (workBuffer))
            chain->processBlock (workBuffer, midi);
    }

    if (owner.effectsHostMode || owner.slotModule)
        owner.applyModulationToParameters();

    if (owner.effectsHostMode)
        owner.publishModulationForDisplay();
}

void BlockProcedure::finishWork (juce::MidiBuffer& midi, int hostSamples)
{
    if (owner.effectsHostMode)
    {
        // The strip's comparison has read every sample: the limiter need not measure them again.
        const float peak = owner.outputStrip.processFollowingIfEqual (workBuffer);
        limiter.process (workBuffer, peak);
        updateMidiOutput (midi, hostSamples);
        return;
    }

    owner.outputStrip.process (workBuffer);
}

void BlockProcedure::stampNow() noexcept
{
    samplesSinceStamp = 0;
    // For other threads to read, with no order to keep: a locked store would wait for
    // the whole block's writes to drain, a cost paid by every processor. The coarse
    // clock serves a 100 ms comparison at a tenth of the fine one's cost.
    owner.lastBlockTicks.store (CoarseClock::ticks(), std::memory_order_release);
}

void BlockProcedure::measureLoad (double elapsedSeconds, int hostSamples, double hostRate)
{
    if (hostRate > 0.0)
        cpuLoad.store ((float) (elapsedSeconds / ((double) hostSamples / hostRate)), std::memory_order_release);
}

void BlockProcedure::writeOutput (juce::AudioBuffer<float>& buffer, bool oversampled, int oversampledChannels, int workSamples)
{
    const int n = buffer.getNumSamples();

    if (oversampled)
    {
        if (raisedFrames != nullptr)
        {
            const float* left = workBuffer.getReadPointer (0);
            const float* right = workBuffer.getReadPointer (1);

            for (int i = 0; i < workSamples; ++i)
            {
                raisedFrames[2 * i] = left[i];
                raisedFrames[2 * i + 1] = right[i];
            }

            stereoOversampler.down (buffer.getWritePointer (0), buffer.getWritePointer (1), n);
            raisedFrames = nullptr;
        }
        else
        {
            auto output = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, (size_t) oversampledChannels);
            oversampler->processSamplesDown (output);
        }

        if (oversampledChannels > 0)
            for (int ch = oversampledChannels; ch < buffer.getNumChannels(); ++ch)
                buffer.copyFrom (ch, 0, buffer, ch % juce::jmin (2, oversampledChannels), 0, n);

        return;
    }

    if (workSamples <= 0)
        return;

    // The work was done in place; channels past the first two repeat them.
    const int sources = juce::jmax (1, juce::jmin (2, workBuffer.getNumChannels()));

    for (int ch = sources; ch < buffer.getNumChannels(); ++ch)
        buffer.copyFrom (ch, 0, buffer, ch % sources, 0, n);
}

//==============================================================================
void BlockProcedure::replaceDryCopy (const juce::AudioBuffer<float>& source, int numSamples) noexcept
{
    if (! dryCopied || numSamples > dryBuffer.getNumSamples())
        return;

    const int channels = juce::jmin (workBuffer.getNumChannels(), dryBuffer.getNumChannels());

    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::copy (dryBuffer.getWritePointer (ch), source.getReadPointer (ch % source.getNumChannels()), numSamples);

    replacedDrySamples = numSamples == workBuffer.getNumSamples() ? numSamples : 0;
}

void BlockProcedure::applyDryWetMix (juce::AudioBuffer<float>& work)
{
    if (! owner.isBusy())
        mixDryIntoWork (work);
}

void BlockProcedure::mixDryIntoWork (juce::AudioBuffer<float>& work)
{
    // Without this block's dry copy the mix sat at full wet when the block began;
    // a change made since starts its ramp with the next block.
    if (! dryCopied || owner.isSaving() || dryBuffer.getNumChannels() == 0)
        return;

    const int n = work.getNumSamples();
    mixSmoother.setTargetValue (wetTarget());
    const float f = mixSmoother.getCurrentValue();
    const float h = mixSmoother.skip (n);

    for (int ch = 0; ch < work.getNumChannels(); ++ch)
    {
        if (! work.hasBeenCleared())
            work.applyGainRamp (ch, 0, n, f, h);

        if (ch < dryBuffer.getNumChannels())
            work.addFromWithRamp (ch, 0, dryBuffer.getReadPointer (ch), n, 1.0f - f, 1.0f - h);
    }
}

//==============================================================================
float BlockProcedure::midiLevelOf (MidiBytes m, float previous) noexcept
{
    if (m.isNoteOn() || m.isController() || m.isAftertouch())
        return (float) m.byte (2) / 127.0f;

    if (m.isPitchWheel())
        return (float) m.getPitchWheelValue() / 16129.0f;

    return previous;
}

float BlockProcedure::nextActivity (float activity, bool hadEvents, float lastLevel) noexcept
{
    if (! hadEvents)
    {
        if (activity > 0.0f)
        {
            activity *= 0.9f;

            if (activity < 0.1f)
                activity = 0.0f;
        }

        return activity;
    }

    activity = lastLevel > activity ? lastLevel : 0.9f * activity + 0.1f * lastLevel;
    return activity < 0.05f ? 0.0f : activity;
}

void BlockProcedure::handleMidiInput (const juce::MidiBuffer& midi)
{
    // Without events nothing is learnt, mapped or counted; only the activity decays.
    if (midi.isEmpty())
    {
        midiInActivity = nextActivity (midiInActivity, false, 0.0f);
        return;
    }

    owner.outputStrip.handleMidiLearn (midi);

    float level = 0.0f;

    // Events are read in place: a juce::MidiMessage copy of a long SysEx would allocate.
    for (const auto metadata : midi)
    {
        const MidiBytes message (metadata);
        level = midiLevelOf (message, level);

        if (! owner.effectsHostMode)
            continue;

        if (message.isProgramChange())
        {
            const int p = message.byte (1);
            const int last = lastProgramNumber;

            // The first Program Change only sets the reference; jumps over ten do nothing.
            // The steps are taken on the message thread (dispatchHandOffs).
            if (last != -1 && last < p && p <= last + 10)
                ++owner.pendingNextPresets;
            else if (last != -1 && last - 10 <= p && p < last)
                ++owner.pendingPreviousPresets;

            lastProgramNumber = p;
        }

        owner.sharedData->recentMidi.push (message.data, message.size);
    }

    midiInActivity = nextActivity (midiInActivity, true, level);

    for (auto* p : owner.params)
        p->handleIncomingMidi (midi, {}, p->getValue());
}

void BlockProcedure::updateMidiOutput (juce::MidiBuffer& midi, int numSamples)
{
    if (! hasNoEvents (midi))
        midi.clear();

    // Nothing left to send: the block leaves without events and only the activity decays.
    if (hasNoEvents (localMidi))
    {
        midiOutActivity = nextActivity (midiOutActivity, false, 0.0f);
        return;
    }

    midi.addEvents (localMidi, 0, numSamples, 0);
    float level = 0.0f;

    for (const auto metadata : midi)
        level = midiLevelOf (MidiBytes (metadata), level);

    midiOutActivity = nextActivity (midiOutActivity, ! midi.isEmpty(), level);
}

void BlockProcedure::updateKeyboardState (juce::MidiBuffer& midi) noexcept
{
    // Only notes and controllers (all notes off) matter to the keyboard state; a
    // message of three bytes is built without allocating.
    // The mark only tells this thread's own callbacks apart, so no order is needed;
    // without events there are no callbacks to tell apart.
    if (! midi.isEmpty())
    {
        screenKeyboardNotes.feedingThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);

        for (const auto metadata : midi)
            if (const MidiBytes m (metadata); m.isNoteOnOrOff() || m.isController())
                keyboardState.processNextMidiEvent (juce::MidiMessage (m.data, m.size, (double) metadata.samplePosition));

        screenKeyboardNotes.feedingThread.store (nullptr, std::memory_order_relaxed);
    }

    screenKeyboardNotes.addTo (midi);
}

void BlockProcedure::ScreenKeyboardNotes::handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    push (juce::MidiMessage::noteOn (channel, note, velocity));
}

void BlockProcedure::ScreenKeyboardNotes::handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    push (juce::MidiMessage::noteOff (channel, note, velocity));
}

void BlockProcedure::ScreenKeyboardNotes::push (const juce::MidiMessage& m) noexcept
{
    // The block's own notes come through here too; only the screen's are new to it.
    if (juce::Thread::getCurrentThreadId() == feedingThread.load (std::memory_order_relaxed) || m.getRawDataSize() != 3)
        return;

    {
        const auto scope = fifo.write (1);

        if (scope.blockSize1 <= 0)
            return;

        std::memcpy (events[(size_t) scope.startIndex1].data(), m.getRawData(), 3);
    }

    written.fetch_add (1, std::memory_order_release);
}

void BlockProcedure::ScreenKeyboardNotes::addTo (juce::MidiBuffer& midi) noexcept
{
    // Counted after each write: whatever the count takes in is ready (and perhaps more).
    const int seen = written.load (std::memory_order_acquire);

    if (seen == taken)
        return;

    taken = seen;
    const auto scope = fifo.read (fifo.getNumReady());
    scope.forEach ([&] (int index) { midi.addEvent (events[(size_t) index].data(), 3, 0); });
}
