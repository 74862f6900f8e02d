/*
 * Moves audio blocks into and out of a circular buffer under one linear gain ramp, replacing or
 * adding. Each transfer checks its sizes and gives forEachRingPiece a lambda, which runs once per
 * contiguous piece over the channels both buffers have. The caller keeps the position and advances
 * it between blocks. writeRingWithRamp wraps a position outside the ring, while the other three
 * transfers then do nothing. replaceNonFinite works on a plain block, apart from the ring.
 */
#include "RingWithRamp.h"

namespace
{
/** Splits a transfer of n samples that starts at ring index position into pieces
    that each end at or before the ring's end, and hands each piece's block offset,
    ring index, length and gains (one ramp across all pieces) to copy. */
template <typename Copy>
void forEachRingPiece (int ringLength, int position, int n, float startGain, float endGain, Copy&& copy)
{
    // Divides by n, so callers must return early for an empty block.
    const double step = ((double) endGain - (double) startGain) / (double) n;
    // Computed from the block offset instead of accumulated, so rounding does not build up and
    // adjoining pieces meet on the same gain.
    auto gainAt = [&] (int k) { return (float) ((double) startGain + step * (double) k); };

    for (int offset = 0; offset < n;)
    {
        // Needs position in 0..ringLength - 1, or the length would not be positive and the loop
        // would not advance. Ring 100, position 90 and n = 30 give 10 samples at index 90, then 20
        // at index 0; a ramp from 0 to 1 passes 0.333 at the split.
        const int length = juce::jmin (n - offset, ringLength - position);
        // The last piece ends on the end gain itself, where the next block's ramp begins.
        copy (offset, position, length, gainAt (offset), offset + length == n ? endGain : gainAt (offset + length));
        offset += length;
        // Later pieces start at the ring's beginning, as often as needed: 250 samples from index 0
        // of a ring of 100 go as 100, 100 and 50.
        position = 0;
    }
}
} // namespace

void writeRingWithRamp (juce::AudioBuffer<float>& ring, int position, const juce::AudioBuffer<float>& source,
                        float startGain, float endGain)
{
    const int ringLength = ring.getNumSamples();
    const int n = source.getNumSamples();
    const int channels = juce::jmin (ring.getNumChannels(), source.getNumChannels());

    if (ringLength <= 0 || n <= 0 || channels <= 0)
        return;

    position %= ringLength;

    // The remainder keeps the sign of a negative position: -130 in a ring of 100 gives -30, then
    // 70.
    if (position < 0)
        position += ringLength;

    // If the block is longer than the ring, later pieces overwrite earlier ones and the newest
    // ringLength samples remain.
    forEachRingPiece (ringLength, position, n, startGain, endGain,
                      [&] (int offset, int ringIndex, int length, float g0, float g1)
                      {
                          for (int ch = 0; ch < channels; ++ch)
                              ring.copyFromWithRamp (ch, ringIndex, source.getReadPointer (ch, offset), length, g0, g1);
                      });
}

void readRingWithRamp (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& ring, int position,
                       float startGain, float endGain)
{
    const int ringLength = ring.getNumSamples();
    const int n = destination.getNumSamples();
    const int channels = juce::jmin (ring.getNumChannels(), destination.getNumChannels());

    // An empty ring fails here too, as no position is below 0 and at least 0. The destination then
    // keeps its old contents.
    if (position < 0 || position >= ringLength || n <= 0 || channels <= 0)
        return;

    forEachRingPiece (ringLength, position, n, startGain, endGain,
                      [&] (int offset, int ringIndex, int length, float g0, float g1)
                      {
                          for (int ch = 0; ch < channels; ++ch)
                              destination.copyFromWithRamp (ch, offset, ring.getReadPointer (ch, ringIndex), length, g0, g1);
                      });
}

void addFromRingWithRamp (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& ring, int position,
                          float startGain, float endGain)
{
    const int ringLength = ring.getNumSamples();
    const int n = destination.getNumSamples();
    const int channels = juce::jmin (ring.getNumChannels(), destination.getNumChannels());

    if (position < 0 || position >= ringLength || n <= 0 || channels <= 0)
        return;

    // Mixes onto what the destination already holds, so it must have valid contents beforehand.
    forEachRingPiece (ringLength, position, n, startGain, endGain,
                      [&] (int offset, int ringIndex, int length, float g0, float g1)
                      {
                          for (int ch = 0; ch < channels; ++ch)
                              destination.addFromWithRamp (ch, offset, ring.getReadPointer (ch, ringIndex), length, g0, g1);
                      });
}

void addToRingWithRamp (juce::AudioBuffer<float>& ring, int position, const juce::AudioBuffer<float>& source,
                        float startGain, float endGain)
{
    const int ringLength = ring.getNumSamples();
    const int n = source.getNumSamples();
    const int channels = juce::jmin (ring.getNumChannels(), source.getNumChannels());

    if (position < 0 || position >= ringLength || n <= 0 || channels <= 0)
        return;

    // A block longer than the ring adds onto its own earlier samples, since nothing is cleared
    // between pieces.
    forEachRingPiece (ringLength, position, n, startGain, endGain,
                      [&] (int offset, int ringIndex, int length, float g0, float g1)
                      {
                          for (int ch = 0; ch < channels; ++ch)
                              ring.addFromWithRamp (ch, ringIndex, source.getReadPointer (ch, offset), length, g0, g1);
                      });
}

void replaceNonFinite (juce::AudioBuffer<float>& block, int numSamples) noexcept
{
    // A block flagged as cleared holds only zeros, and asking for a write pointer would drop that
    // flag.
    if (block.hasBeenCleared())
        return;

    // Limits the count to the block's length; a zero or negative count changes no samples.
    numSamples = juce::jmin (numSamples, block.getNumSamples());

    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        auto* x = block.getWritePointer (ch);

        // NaN and both infinities become silence; finite values stay as they are, however large.
        for (int i = 0; i < numSamples; ++i)
            x[i] = std::isfinite (x[i]) ? x[i] : 0.0f;
    }
}
