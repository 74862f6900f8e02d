#pragma once

#include "RampedDelayLine.h"
#include "VarispeedReader.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The modulated delay with crossfaded jumps that vibrato, chorus and flanger
    share: a ring the block is written into, a read position an LFO moves, an
    interpolating reader, and a crossfader that lets the old path fade out where
    the read position jumped.

    The read point lies offset + d - m[i] x d samples behind the sample just
    written, read one sample later than computed, so with offset 0 the delay
    spans 1 .. 2d + 1. Depth and offset glide to the values each block asks for
    over a fixed time, per sample, so a turned knob moves the delay as smoothly
    at every block size; the first block after prepare starts at its values.
*/
class ModulatedDelay
{
public:
    /** Sizes the ring and every work buffer (allocates; not on the audio thread);
        the glide of depth and offset is timed at sampleRate. */
    void prepare (int ringLength, int maxBlockSize, double sampleRate);
    /** Clears the ring content; positions and depth carry on. */
    void clearRing() noexcept { ring.clear(); }

    /** Writes block into the ring, reads the delayed signal for modulation into the
        wet buffer (getWet()), and moves the positions on. */
    void process (const juce::AudioBuffer<float>& block, int numSamples, const float* modulation, float depth, float offset) noexcept;

    /** The delayed signal of the last block (numSamples of it are valid). */
    juce::AudioBuffer<float>& getWet() noexcept { return wet; }
    const juce::AudioBuffer<float>& getRing() const noexcept { return ring; }
    float getWritePosition() const noexcept { return (float) writePosition; }
    float getReadPosition() const noexcept { return (float) readPosition; }
    int getRingLength() const noexcept { return ring.getNumSamples(); }
    const VarispeedReader& getReader() const noexcept { return reader; }

private:
    VarispeedReader reader;
    RampedDelayLine crossfader;
    juce::AudioBuffer<float> ring { 2, 2048 }, wet { 2, 512 };
    std::vector<float> increments = std::vector<float> (512, 0.0f);
    double writePosition = 0.0, readPosition = 0.0;
    double depthNow = 0.0, offsetNow = 0.0, glide = 1.0;
    bool gliding = false; // false until the first block: it starts at its own values
};
