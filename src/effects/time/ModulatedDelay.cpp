#include "ModulatedDelay.h"

#include "RingPosition.h"

#include "dsp/RingWithRamp.h"

#include <cmath>

namespace
{
/** Time constant of the depth and offset glide: slow enough that a turned knob bends
    the pitch instead of stepping it, quick enough to feel direct. */
constexpr double glideSeconds = 0.02;
} // namespace

void ModulatedDelay::prepare (int ringLength, int maxBlockSize, double sampleRate)
{
    maxBlockSize = juce::jmax (1, maxBlockSize);
    ring.setSize (2, juce::jmax (ringLength, 2 * maxBlockSize));
    ring.clear();
    wet.setSize (2, maxBlockSize);
    wet.clear();
    increments.assign ((size_t) maxBlockSize, 0.0f);
    reader.reserveJumps (maxBlockSize);
    writePosition = std::fmod (writePosition, (float) ring.getNumSamples());
    readPosition = std::fmod (readPosition, (float) ring.getNumSamples());
    glide = sampleRate > 0.0 ? 1.0 - std::exp (-1.0 / (glideSeconds * sampleRate)) : 1.0;
    gliding = false;
}

void ModulatedDelay::process (const juce::AudioBuffer<float>& block, int n, const float* modulation, float depth, float offset) noexcept
{
    n = juce::jmin (n, wet.getNumSamples(), (int) increments.size());

    if (n <= 0)
        return;

    const int length = ring.getNumSamples();
    const auto dLength = (double) length;

    {
        const juce::AudioBuffer<float> piece (const_cast<float* const*> (block.getArrayOfReadPointers()), juce::jmin (2, block.getNumChannels()), n);
        writeRingWithRamp (ring, (int) writePosition, piece, 1.0f, 1.0f);
    }

    if (! std::isfinite (depth))
        depth = 0.0f;

    if (! std::isfinite (offset))
        offset = 0.0f;

    if (! gliding)
    {
        // The first block starts at its own values, one sample behind its first read
        // point, so the start neither glides nor jumps.
        depthNow = depth;
        offsetNow = offset;
        const float m0 = std::isfinite (modulation[0]) ? juce::jlimit (-1.0f, 1.0f, modulation[0]) : 0.0f;
        const double first = writePosition - (double) offset - (double) depth + (double) m0 * (double) depth - 1.0;
        readPosition = std::fmod (std::fmod (first, dLength) + dLength, dLength);
        gliding = true;
    }

    // Positions in double, and each step the reader takes is summed as it will sum it,
    // so the read point never drifts from where it is meant to be, whatever the block.
    const double p0 = readPosition;
    double p = readPosition, w = writePosition;
    // Kept in double: a float glide would stall short of the target.
    double d = depthNow, o = offsetNow;
    const double k = glide;
    float* inc = increments.data();

    for (int i = 0; i < n; ++i)
    {
        if (p > w)
            p -= dLength;

        d += ((double) depth - d) * k;
        o += ((double) offset - o) * k;
        // A band-limited shape overshoots +-1; past 1 the read would pass the write.
        const float m = std::isfinite (modulation[i]) ? juce::jlimit (-1.0f, 1.0f, modulation[i]) : 0.0f;
        const double q = w - o - d + (double) m * d;
        inc[i] = (float) (q - p);
        p += (double) inc[i];
        w += 1.0;
    }

    depthNow = d;
    offsetNow = o;
    readPosition = std::fmod (p + dLength, dLength);
    writePosition = std::fmod (w + dLength, dLength);

    juce::AudioBuffer<float> out (wet.getArrayOfWritePointers(), 2, n);
    reader.readModulated (ring, out, inc, p0, n);

    // At each jump the old path runs on from where the reader was and fades out.
    // Each segment starts at its jump; adding the segments ahead of the ring's play
    // position and then playing the block once sums every cell in the same order as
    // playing up to each jump would.
    const bool aheadFits = n + crossfader.getSegmentLength() <= crossfader.getRingLength();
    int previousJump = 0;
    double position = p0;

    for (const int jump : reader.getJumps())
    {
        if (jump > previousJump && ! aheadFits)
            crossfader.process (out, previousJump, jump - previousJump);

        for (int i = previousJump; i < jump; ++i)
            position += inc[i];

        if (jump > 0)
            crossfader.addResampledSegment (ringRemainder (ringRemainder (position, length) + length, length), ring, 1.0f, inc[jump - 1],
                                            aheadFits ? jump : 0);

        previousJump = jump;
    }

    if (aheadFits)
        crossfader.process (out, 0, n);
    else
        crossfader.process (out, previousJump, n - previousJump);
}
