#include "DelayTapRing.h"

#include "effects/dynamics/RingWithRamp.h"

#include <cmath>

void DelayTapRing::prepare (int ringLength, int blockSize)
{
    prepared = true;

    if (ringLength != ring.getNumSamples() || ring.getNumChannels() != 2)
    {
        ring.setSize (2, juce::jmax (1, ringLength));
        ring.clear();
        writePosition = 0;
        writeCount = staleBefore = 0;
    }

    if (blockSize != scratch.getNumSamples())
    {
        scratch.setSize (2, juce::jmax (1, blockSize));
        scratch.clear();
    }
}

void DelayTapRing::setBlockLength (int n)
{
    if (n != scratch.getNumSamples())
        scratch.setSize (2, n, true, true, true);
}

void DelayTapRing::write (const juce::AudioBuffer<float>& input, int n)
{
    const juce::AudioBuffer<float> block (const_cast<float* const*> (input.getArrayOfReadPointers()), juce::jmin (2, input.getNumChannels()), n);
    writeRingWithRamp (ring, writePosition, block, 1.0f, 1.0f);
}

void DelayTapRing::limitTimes (double& delay, double& offset, int n, int ringLength) noexcept
{
    const double room = (double) (ringLength - n);
    offset = juce::jlimit (0.0, juce::jmax (0.0, room - (double) n), std::isfinite (offset) ? offset : 0.0);
    delay = juce::jlimit ((double) n, juce::jmax ((double) n, room - offset), std::isfinite (delay) ? delay : (double) n);
}

void DelayTapRing::zeroStale (int position, int n) noexcept
{
    const int length = ring.getNumSamples();

    if (writeCount - staleBefore >= length)
        return;

    // How far behind the write position the read starts, and when that was written.
    const int behind = ((writePosition - position) % length + length) % length;
    const int64_t stale = juce::jlimit ((int64_t) 0, (int64_t) n, staleBefore - (writeCount - behind));

    for (int k = 0; k < (int) stale;)
    {
        const int index = (position + k) % length;
        const int piece = juce::jmin ((int) stale - k, length - index);

        for (int ch = 0; ch < ring.getNumChannels(); ++ch)
            juce::FloatVectorOperations::clear (ring.getWritePointer (ch, index), piece);

        k += piece;
    }
}

void DelayTapRing::process (int n, double delay, double offset, float feedback) noexcept
{
    const int length = getRingLength();

    if (n <= 0)
        return;

    // A block that cannot be read is silence, never the previous block again.
    if (n > scratch.getNumSamples() || length < 2 * n)
    {
        scratch.clear();
        return;
    }

    limitTimes (delay, offset, n, length);
    lastOffset = offset;
    const int w = writePosition;
    juce::AudioBuffer<float> block (scratch.getArrayOfWritePointers(), 2, n);

    const float startGain = delay == previousDelay ? 1.0f : 0.0f;
    const int readPosition = (int) (((int64_t) std::floor ((double) w - delay - offset) + 2 * (int64_t) length) % length);
    zeroStale (readPosition, n);
    readRingWithRamp (block, ring, readPosition, startGain, 1.0f);

    if (delay != previousDelay)
    {
        const int oldPosition = (int) (((int64_t) std::floor ((double) w - previousDelay) % length + length) % length);
        zeroStale (oldPosition, n);
        addFromRingWithRamp (block, ring, oldPosition, 1.0f, 0.0f);
        previousDelay = delay;
    }

    // The fed-back block re-enters where this block's input went, shifted back by the offset.
    const int feedbackPosition = (int) (((int64_t) std::floor ((double) w - offset) % length + length) % length);
    addToRingWithRamp (ring, feedbackPosition, block, lastFeedback, feedback);
    lastFeedback = feedback;

    writePosition = (w + n) % length;
    writeCount += n;
}
