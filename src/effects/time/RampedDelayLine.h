#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A two-channel scatter ring: callers add short faded segments of a source into
    it, and the ring is then added into their output sample by sample, consumed as
    it plays. The modulated delays let the old read path run on and fade out
    through it where their reader jumped. */
class RampedDelayLine
{
public:
    RampedDelayLine();

    /** Adds source from startPosition on at step samples per output sample, fading
        linearly from gain to 0 over the segment length; nothing when the start lies
        outside the source, fewer than 50 samples remain, gain < 0.0001 or |step| < 0.001.
        The segment starts delay samples after the next output sample (0 <= delay, and
        delay + the segment length within the ring). */
    void addResampledSegment (double startPosition, const juce::AudioBuffer<float>& source, float gain, float step, int delay = 0);

    /** Adds the ring into numSamples of buffer from startSample on and clears what
        it played; returns the number of samples processed. */
    int process (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;
    int process (const juce::AudioSourceChannelInfo& region) noexcept;
    int process (juce::AudioBuffer<float>& buffer) noexcept { return process (buffer, 0, buffer.getNumSamples()); }

    /** Segment length = samples; the ring becomes ten segments long (allocates). */
    void setLength (int samples);

    int getSegmentLength() const noexcept { return segmentLength; }
    int getRingLength() const noexcept { return ring.getNumSamples(); }
    int getPosition() const noexcept { return position; }

private:
    juce::AudioBuffer<float> ring;
    int position = 0;
    int segmentLength = 2000;
};
