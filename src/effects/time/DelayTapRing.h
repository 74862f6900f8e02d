#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

/** The ring work of one delay tap: a stereo history of the input plus feedback,
    a block read from it at the tap's delay and offset, crossfaded over one block
    when the delay changes, and fed back where the block's input went.

    Reads never wrap past the ring (delay plus offset is held to the ring length
    minus one block), so an echo never comes early and no block is replayed.
    After forgetHistory() everything written before reads as silence: the stale
    samples are zeroed just before a read reaches them, so a resume costs no more
    than any other block. */
class DelayTapRing
{
public:
    /** Off the audio thread: sizes the ring (cleared when its length changes) and
        the scratch block. */
    void prepare (int ringLength, int blockSize);
    /** Audio thread: the scratch block takes n samples, in place (allocates only
        when n passes anything it held before). */
    void setBlockLength (int n);

    /** Writes the block's input at the write position, which stays where it is
        until process() has read the block. */
    void write (const juce::AudioBuffer<float>& input, int n);

    /** Reads the block at delay + offset behind the write position into the
        scratch block (ramped in from silence on a delay change, with the old
        delay ramped out), adds it back into the ring with a ramp to feedback and
        moves the write position on by n. delay and offset are in samples and
        are limited first (see limitTimes). */
    void process (int n, double delay, double offset, float feedback) noexcept;

    /** Audio thread: all that was written so far counts as silence from now on. */
    void forgetHistory() noexcept { staleBefore = writeCount; }

    /** At least one block of delay; delay plus offset at most the ring length
        minus one block, the offset giving way first. */
    static void limitTimes (double& delay, double& offset, int n, int ringLength) noexcept;

    juce::AudioBuffer<float>& getScratch() noexcept { return scratch; }
    /** Zero until prepared. */
    int getRingLength() const noexcept { return prepared ? ring.getNumSamples() : 0; }
    int getWritePosition() const noexcept { return writePosition; }
    double getDelay() const noexcept { return previousDelay; }
    double getOffset() const noexcept { return lastOffset; }

private:
    /** Zeroes the part of the n ring samples from position on that was written
        before the last forgetHistory(). */
    void zeroStale (int position, int n) noexcept;

    juce::AudioBuffer<float> ring { 2, 10240 };
    juce::AudioBuffer<float> scratch { 2, 512 };
    int writePosition = 0;
    double previousDelay = 1000.0, lastOffset = 0.0;
    float lastFeedback = 0.0f;
    int64_t writeCount = 0, staleBefore = 0;
    bool prepared = false;
};
