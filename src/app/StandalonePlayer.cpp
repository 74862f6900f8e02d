/*
 * Sits between an audio device and one processor. Starting a device or setting a processor
 * prepares the processor as soon as both are known, choosing a channel layout and sizing the
 * buffers while `lock` is held. From then on each audio callback moves queued MIDI into
 * `blockMidi`, points `channels` at the device's outputs or spare buffers, and has the processor
 * work on them in place. `prepared` ties the two sides together: it is true between prepareToPlay
 * and the matching releaseResources.
 */
#include "StandalonePlayer.h"

#include "base/MidiBlockRoom.h"

#include <cmath>

StandalonePlayer::StandalonePlayer()
{
    // Reserved ahead so that the audio thread can fill the buffer without allocating. The queue's
    // size here is a starting guess, replaced once a device reports its rate and block size.
    blockMidi.ensureSize ((size_t) midiBlockRoomBytes);
    midiQueue.reserve (midiBurstBytes (44100.0, 512), longestMidiEvent());
}

StandalonePlayer::~StandalonePlayer()
{
    // Releases a processor that is still prepared. It is not owned, so it must outlive the player
    // or be replaced with null first.
    setProcessor (nullptr);
}

int StandalonePlayer::midiBurstBytes (double sampleRate, int blockSize) noexcept
{
    constexpr double eventsPerSecond = 8000.0;
    constexpr double lateBlocks = 16.0;
    constexpr double shortestBurstSeconds = 0.1;

    // An unknown rate counts as a block of no length, which leaves the shortest burst to decide.
    const auto blockSeconds = sampleRate > 0.0 ? juce::jmax (0, blockSize) / sampleRate : 0.0;
    const auto seconds = juce::jmax (shortestBurstSeconds, lateBlocks * blockSeconds);
    // At 44,100 Hz and 512 samples, 16 blocks last 0.1858 s, giving 1,487 events. The 10-second
    // cap holds the count to 80,000, however large the block.
    const auto events = (int) std::ceil (juce::jmin (seconds, 10.0) * eventsPerSecond);
    return events * (MidiInputQueue::headerBytes + 3);
}

int StandalonePlayer::blockMidiBytes() noexcept
{
    return midiBlockRoomBytes / 2;
}

int StandalonePlayer::longestMidiEvent() noexcept
{
    // Anything longer could never be handed on, and would hold up what follows it.
    return blockMidiBytes() - midiBufferBytesFor (0);
}

void StandalonePlayer::setProcessor (juce::AudioProcessor* processorToPlay)
{
    const juce::ScopedLock sl (lock);

    if (processor == processorToPlay)
        return;

    // Remembered only if prepared, so releaseResources is not called on a processor that had no
    // prepareToPlay.
    auto* previous = prepared ? processor : nullptr;
    processor = processorToPlay;
    prepared = false;

    if (previous != nullptr)
        previous->releaseResources();

    prepareProcessor();
}

void StandalonePlayer::prepareProcessor()
{
    // Without a running device the processor is just stored; audioDeviceAboutToStart calls this
    // again with real values.
    if (processor == nullptr || sampleRate <= 0.0 || blockSize <= 0)
        return;

    chooseChannels();

    if (processor->isMidiEffect())
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    else
        processor->setPlayConfigDetails (processorIns, processorOuts, sampleRate, blockSize);

    // The callback hands over float buffers, so the processor must be in single precision before
    // it is prepared.
    processor->setProcessingPrecision (juce::AudioProcessor::singlePrecision);
    processor->prepareToPlay (sampleRate, blockSize);
    prepared = true;

    // Sized for the larger of the device's and the processor's sides, so routeChannels can index
    // both without allocating on the audio thread.
    const auto count = (size_t) juce::jmax (deviceIns, deviceOuts, processorIns, processorOuts);
    channels.assign (count, nullptr);
    spareChannels.setSize ((int) count, blockSize);
}

void StandalonePlayer::chooseChannels()
{
    // The device's own layout when the processor takes it; else, for a device with
    // one input or none, the processor's usual inputs or as many as the outputs.
    processorIns = processorOuts = 0;

    // Both counts stay 0: a MIDI effect gets a buffer without channels, and routeChannels silences
    // the outputs.
    if (processor->isMidiEffect())
        return;

    const auto usualIns = processor->getBusesLayout().getNumChannels (true, 0);
    std::vector<std::pair<int, int>> layouts { { deviceIns, deviceOuts } };

    // With 1 input and 2 outputs, and a processor that usually has 2 inputs, 1/2 is tried first,
    // then 2/2.
    if (deviceIns <= 1)
        layouts.insert (layouts.end(), { { usualIns, deviceOuts }, { deviceOuts, deviceOuts } });

    // Stays the device's own layout if the processor supports none of the candidates.
    auto chosen = layouts.front();

    for (const auto& [ins, outs] : layouts)
    {
        const juce::AudioProcessor::BusesLayout layout { { juce::AudioChannelSet::canonicalChannelSet (ins) },
                                                         { juce::AudioChannelSet::canonicalChannelSet (outs) } };

        if (processor->checkBusesLayoutSupported (layout))
        {
            chosen = { ins, outs };
            break;
        }
    }

    processorIns = chosen.first;
    processorOuts = chosen.second;
}

void StandalonePlayer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const juce::ScopedLock sl (lock);

    if (prepared && processor != nullptr)
        processor->releaseResources();

    prepared = false;
    sampleRate = device->getCurrentSampleRate();
    blockSize = device->getCurrentBufferSizeSamples();
    deviceIns = device->getActiveInputChannels().countNumberOfSetBits();
    deviceOuts = device->getActiveOutputChannels().countNumberOfSetBits();

    {
        // No input thread may push while the storage changes.
        const juce::ScopedLock inputs (midiInputLock);
        midiQueue.discardAll();
        midiQueue.reserve (midiBurstBytes (sampleRate, blockSize), longestMidiEvent());
    }

    // Restarted here so that the first block measures its MIDI from the device's start, not from a
    // block of an earlier run.
    lastBlockMs = juce::Time::getMillisecondCounterHiRes();
    prepareProcessor();
}

void StandalonePlayer::audioDeviceStopped()
{
    const juce::ScopedLock sl (lock);

    if (prepared && processor != nullptr)
        processor->releaseResources();

    prepared = false;
    // Zeroes make prepareProcessor return early, so a processor set while stopped waits for the
    // next start.
    sampleRate = 0.0;
    blockSize = 0;
}

void StandalonePlayer::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    const juce::ScopedLock inputs (midiInputLock);
    midiQueue.push (message.getRawData(), message.getRawDataSize(), message.getTimeStamp());
}

void StandalonePlayer::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                         float* const* outputChannelData, int numOutputChannels,
                                                         int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // Whoever holds a lock here is preparing or swapping the processor: this block
    // stays silent rather than wait for it.
    const juce::ScopedTryLock sl (lock);
    bool played = false;

    // A block longer than the prepared size would overrun the spare channels, so it is left silent
    // and its MIDI stays queued.
    if (sl.isLocked() && prepared && processor != nullptr && numSamples > 0 && numSamples <= blockSize)
    {
        takeBlockMidi (numSamples);
        const juce::ScopedTryLock processing (processor->getCallbackLock());

        if (processing.isLocked() && ! processor->isSuspended())
        {
            routeChannels (inputChannelData, numInputChannels, outputChannelData, numOutputChannels, numSamples);
            juce::AudioBuffer<float> buffer (channels.data(), juce::jmax (processorIns, processorOuts), numSamples);
            processor->processBlock (buffer, blockMidi);
            played = true;
        }
        else
        {
            // These events have already left the queue and will not be played, so they count as
            // dropped.
            midiQueue.countDropped (blockMidi.getNumEvents());
        }
    }

    if (! played)
        for (int i = 0; i < numOutputChannels; ++i)
            if (outputChannelData[i] != nullptr)
                juce::FloatVectorOperations::clear (outputChannelData[i], numSamples);
}

void StandalonePlayer::takeBlockMidi (int numSamples) noexcept
{
    blockMidi.clear();

    // As the framework's collector places them: events stamped since the last block
    // spread over this one, squeezed in when that block came late, and events held
    // back from an earlier block at its start.
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    const auto sinceMs = lastBlockMs;
    lastBlockMs = nowMs;
    // At 48,000 Hz with 480 samples, a block 20 ms after the last spans 960 source samples, so
    // scale is 0.5 and an event stamped 10 ms in lands at 240. After 5 ms the span is 240, and
    // lead shifts events into the second half.
    const auto sourceSamples = juce::jmax (1.0, (nowMs - sinceMs) * 0.001 * sampleRate);
    const auto scale = sourceSamples > numSamples ? numSamples / sourceSamples : 1.0;
    const auto lead = sourceSamples > numSamples ? 0.0 : numSamples - sourceSamples;
    int room = blockMidiBytes();

    midiQueue.read ([&] (const juce::uint8* data, int numBytes, double timeStampSeconds)
    {
        const auto bytes = midiBufferBytesFor (numBytes);

        // Stopping here keeps the order: a shorter event further back must not overtake this one.
        if (bytes > room)
            return false;

        room -= bytes;
        const auto offset = juce::jmax (0.0, (timeStampSeconds * 1000.0 - sinceMs) * 0.001 * sampleRate);
        // The limit keeps events stamped after nowMs inside the block, on its last sample.
        const auto position = juce::jlimit (0, numSamples - 1, (int) (lead + offset * scale));
        blockMidi.addEvent (data, numBytes, position);
        return true;
    });
}

void StandalonePlayer::routeChannels (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples) noexcept
{
    // The processor works in place: its channels are the device's outputs where there
    // are any, else spare ones, and its inputs start as copies of the device's.
    const auto count = juce::jmax (processorIns, processorOuts);

    for (int i = 0; i < count; ++i)
    {
        auto* channel = i < numOutputs && outputs[i] != nullptr ? outputs[i] : spareChannels.getWritePointer (i);
        channels[(size_t) i] = channel;

        // The modulo repeats inputs: a mono device feeds both inputs of a stereo processor.
        if (i < processorIns && numInputs > 0 && inputs[i % numInputs] != nullptr)
            juce::FloatVectorOperations::copy (channel, inputs[i % numInputs], numSamples);
        else
            juce::FloatVectorOperations::clear (channel, numSamples);
    }

    // Outputs beyond the processor's channels would otherwise keep whatever the device's buffer
    // held.
    for (int i = count; i < numOutputs; ++i)
        if (outputs[i] != nullptr)
            juce::FloatVectorOperations::clear (outputs[i], numSamples);
}
