#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Multiplies samples start .. start + n - 1 of each channel by a smoothed gain, stepping
    it once per sample, so that a ramp ends on the same sample whatever the blocks it
    runs over. A gain that
    has settled costs one multiply per sample. */
template <typename Smoothed>
void applySmoothedGain (Smoothed& gain, float* const* channels, int numChannels, int start, int n) noexcept
{
    const int end = start + n;
    int i = start;

    for (; i < end && gain.isSmoothing(); ++i)
    {
        const float g = gain.getNextValue();

        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][i] *= g;
    }

    if (i < end)
    {
        const float g = gain.getTargetValue();

        if (g != 1.0f)
            for (int ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::multiply (channels[ch] + i, g, end - i);
    }
}
