#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

/** The ring work of one delay tap: a stereo history of the input plus feedback,
    read at the tap's delay and offset, crossfaded over a fixed time when that
    read point moves, and fed back where the input went. It runs sample by
    sample, so any delay from one sample up sounds the same at every block size.

    Reads never wrap past the ring (delay plus offset is held to the ring length
    minus one), so an echo never comes early. After forgetHistory() everything
    written before reads as silence: a stale sample is zeroed just before a read
    reaches it, so a resume costs no more than any other block. */
class DelayTapRing
{
public:
    /** Off the audio thread: sizes the ring (cleared when its length changes), the
        scratch block and the crossfade of a moved read point (fadeLength samples). */
    void prepare (int ringLength, int blockSize, int fadeLength);
    /** Audio thread: the scratch block takes n samples, in place (allocates only
        when n passes anything it held before). */
    void setBlockLength (int n);

    /** Takes the block's input; process() writes it into the ring sample by sample. */
    void write (const juce::AudioBuffer<float>& input, int n);

    /** Runs the n samples given to write(): each enters the ring, the tap reads
        delay + offset behind it into the scratch block (a moved read point fades
        over from the old one), and the read sample goes back into the ring offset
        behind the input, scaled by feedback (ramped from the last block's). delay
        and offset are in samples and are limited first (see limitTimes). */
    void process (int n, double delay, double offset, float feedback) noexcept;

    /** Audio thread: all that was written so far counts as silence from now on. */
    void forgetHistory() noexcept { staleBefore = writeCount; }

    /** At least one sample of delay; delay plus offset at most the ring length
        minus one, the offset giving way first. */
    static void limitTimes (double& delay, double& offset, int ringLength) noexcept;

    juce::AudioBuffer<float>& getScratch() noexcept { return scratch; }
    /** Zero until prepared. */
    int getRingLength() const noexcept { return prepared ? ring.getNumSamples() : 0; }
    int getWritePosition() const noexcept { return writePosition; }
    double getDelay() const noexcept { return previousDelay; }
    double getOffset() const noexcept { return lastOffset; }

private:
    juce::AudioBuffer<float> ring { 2, 10240 };
    juce::AudioBuffer<float> scratch { 2, 512 };
    int writePosition = 0;
    double previousDelay = 1000.0, lastOffset = 0.0;
    float lastFeedback = 0.0f;
    // Samples between the input and the read point, and the read point a fade leaves.
    int readBehind = 1000, fadingBehind = 1000, fadeLength = 1, fadeLeft = 0;
    int64_t writeCount = 0, staleBefore = 0;
    bool prepared = false;
};
