/*
 * Holds short fading tails of audio in a two-channel ring and mixes them into later output.
 * Segments are resampled from a source and summed into cells ahead of the play position, on top of
 * whatever waits there. The process calls then add those cells to the output, zero them so they do
 * not sound again a lap later, and move the position on. Both sides share that position, so a
 * segment is placed relative to the next sample to be played.
 */
#include "RampedDelayLine.h"

#include <cmath>

RampedDelayLine::RampedDelayLine()
    : ring (2, 20000)
{
    // juce::AudioBuffer does not zero its memory when given a size, and these cells are added to
    // the output, so they must start silent.
    ring.clear();
}

void RampedDelayLine::setLength (int samples)
{
    segmentLength = juce::jmax (1, samples);

    // An unchanged length keeps the tails still waiting to play; a new one drops them.
    if (ring.getNumSamples() != 10 * segmentLength)
    {
        ring.setSize (2, 10 * segmentLength);
        ring.clear();
    }

    position %= ring.getNumSamples();
}

void RampedDelayLine::addResampledSegment (double startPosition, const juce::AudioBuffer<float>& source, float gain, float step, int delay)
{
    const int sourceLength = source.getNumSamples();

    // The negated comparisons also turn away a NaN gain or step, which a plain less-than test
    // would let through.
    if (! std::isfinite (startPosition) || startPosition < 0.0 || startPosition >= (double) sourceLength || ! (gain >= 0.0001f)
        || ! (std::abs (step) >= 0.001f))
        return;

    float d = (float) segmentLength;

    // The source is not wrapped: from 19000 in a source of 20000, a 2000-sample segment shrinks to
    // 1000 and its fade steepens to match.
    if (startPosition + segmentLength >= (double) sourceLength)
        d = (float) ((double) sourceLength - startPosition);

    if (d < 50.0f || source.getNumChannels() <= 0)
        return;

    const int ringLength = ring.getNumSamples();
    const int channels = juce::jmin (2, source.getNumChannels());
    const int count = (int) std::ceil (d);
    const float fadeStep = 1.0f / (d - 1.0f);
    const double lastStart = (double) sourceLength - 1.0;
    const float* s[2] { source.getReadPointer (0), source.getReadPointer (channels - 1) };
    float* r[2] { ring.getWritePointer (0), ring.getWritePointer (1) };
    double e = startPosition;

    // From the cell that plays delay samples after the next output sample on.
    int index = position + juce::jlimit (0, ringLength - 1, delay);

    if (index >= ringLength)
        index -= ringLength;

    for (int i = 0; i < count; ++i, index = index + 1 < ringLength ? index + 1 : 0)
    {
        // The segment ends at the first position outside the source.
        if (e < 0.0 || e + 1.0 > lastStart)
            break;

        const int k = (int) e;
        const auto f = (float) (e - (double) k);
        const float g = (1.0f - (float) i * fadeStep) * gain;

        for (int ch = 0; ch < channels; ++ch)
        {
            const float v = f == 0.0f ? s[ch][k] : s[ch][k] + f * (s[ch][k + 1] - s[ch][k]);
            r[ch][index] += v * g;
        }

        e += step;
    }
}

int RampedDelayLine::process (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    const int ringLength = ring.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    numSamples = juce::jlimit (0, juce::jmax (0, buffer.getNumSamples() - startSample), numSamples);

    for (int done = 0; done < numSamples;)
    {
        // Stops at the ring's end: with 20000 cells, position 19900 and 512 samples to play, the
        // passes take 100 and then 412.
        const int length = juce::jmin (numSamples - done, ringLength - position);

        for (int ch = 0; ch < channels; ++ch)
        {
            float* r = ring.getWritePointer (ch, position);
            float* out = buffer.getWritePointer (ch, startSample + done);

            // Spans between close jumps are a few samples long: no vector call for them.
            if (length < 8)
            {
                for (int i = 0; i < length; ++i)
                {
                    out[i] += r[i];
                    r[i] = 0.0f;
                }
            }
            else
            {
                juce::FloatVectorOperations::add (out, r, length);
                juce::FloatVectorOperations::clear (r, length);
            }
        }

        done += length;
        position = position + length < ringLength ? position + length : 0;
    }

    return numSamples;
}

int RampedDelayLine::process (const juce::AudioSourceChannelInfo& region) noexcept
{
    return region.buffer != nullptr ? process (*region.buffer, region.startSample, region.numSamples) : 0;
}
