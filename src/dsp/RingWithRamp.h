#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Copies the whole of source into ring from position on, wrapping at the ring's
    end, with one linear gain ramp across the block (sample k gets
    startGain + k * (endGain - startGain) / n). Any position wraps into the ring,
    negative ones too; a block longer than the ring is written in ring-length
    pieces, so only its newest ring-length samples remain. Only the channels both
    buffers have are touched. */
void writeRingWithRamp (juce::AudioBuffer<float>& ring, int position, const juce::AudioBuffer<float>& source,
                        float startGain, float endGain);

/** Fills the whole of destination from ring, starting at position and wrapping at
    the ring's end (round the ring again for a block longer than it), with the
    same ramp as writeRingWithRamp. A position outside 0 .. ring length - 1
    leaves destination as it was. Only the channels both buffers have are touched. */
void readRingWithRamp (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& ring, int position,
                       float startGain, float endGain);

/** Adds ring samples from position on (wrapping to ring sample 0) times one
    linear ramp onto the whole of destination. A position outside 0 .. ring
    length - 1 adds nothing. Marks destination as not silent. */
void addFromRingWithRamp (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& ring, int position,
                          float startGain, float endGain);

/** Adds the whole of source times one linear ramp into ring from position on,
    wrapping to ring sample 0. A position outside 0 .. ring length - 1 adds
    nothing. Marks the ring as not silent. */
void addToRingWithRamp (juce::AudioBuffer<float>& ring, int position, const juce::AudioBuffer<float>& source,
                        float startGain, float endGain);

/** Replaces NaN and infinite samples of the first numSamples of every channel by 0,
    so a bad input cannot settle in a ring or a feedback path. */
void replaceNonFinite (juce::AudioBuffer<float>& block, int numSamples) noexcept;
