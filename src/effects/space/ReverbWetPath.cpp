#include "ReverbWetPath.h"

#include "effects/dynamics/RingWithRamp.h"

#include <cmath>

namespace
{
float unit (float x) noexcept
{
    return std::isfinite (x) ? juce::jlimit (0.0f, 1.0f, x) : 0.0f;
}
} // namespace

ReverbWetPath::ReverbWetPath()
{
    // Once, here: the reverberator sizes its comb filters for this rate.
    reverb.setSampleRate (44100.0);
    applySettings();
}

void ReverbWetPath::prepare (double sampleRate, int blockSize)
{
    const int length = juce::jmax (1, (int) (0.5 * sampleRate));

    if (ring.getNumSamples() != length || ring.getNumChannels() != 2)
        ring.setSize (2, length);

    ring.clear();
    writePosition = 0;

    if (wet.getNumSamples() != blockSize || wet.getNumChannels() != 2)
        wet.setSize (2, juce::jmax (1, blockSize));

    wet.clear();
    applySettings();
}

void ReverbWetPath::setSettings (Settings s) noexcept
{
    roomSize = unit (s.roomSize);
    damping = unit (s.damping);
    width = unit (s.width);
    freeze = unit (s.freeze);
    settingsChanged = true;
}

ReverbWetPath::Settings ReverbWetPath::getSettings() const noexcept
{
    return { roomSize.load(), damping.load(), width.load(), freeze.load() };
}

void ReverbWetPath::applySettings() noexcept
{
    settingsChanged = false;
    applied.roomSize = roomSize.load();
    applied.damping = damping.load();
    applied.width = width.load();
    applied.freezeMode = freeze.load();
    applied.wetLevel = 1.0f;
    applied.dryLevel = 0.0f;
    reverb.setParameters (applied);
}

void ReverbWetPath::render (const juce::AudioBuffer<float>& input, int n)
{
    if (wet.getNumSamples() != n)
        wet.setSize (2, n, true, true, true);

    if (settingsChanged.load (std::memory_order_acquire))
        applySettings();

    for (int ch = 0; ch < 2; ++ch)
    {
        if (ch < input.getNumChannels())
            wet.copyFrom (ch, 0, input, ch, 0, n);
        else
            wet.clear (ch, 0, n);
    }

    reverb.processStereo (wet.getWritePointer (0), wet.getWritePointer (1), n);
}

void ReverbWetPath::delayAndAdd (juce::AudioBuffer<float>& buffer, float delaySamples)
{
    const int n = wet.getNumSamples();
    const int length = ring.getNumSamples();

    if (length > 0)
    {
        writeRingWithRamp (ring, writePosition, wet, 1.0f, 1.0f);
        const int readPosition = (int) ((double) writePosition - (double) delaySamples + (double) length) % length;
        readRingWithRamp (wet, ring, readPosition, 1.0f, 1.0f);
        writePosition = (writePosition + n) % length;
    }

    const bool silent = buffer.hasBeenCleared();

    for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
    {
        if (silent)
            buffer.copyFromWithRamp (ch, 0, wet.getReadPointer (ch), juce::jmin (n, buffer.getNumSamples()), 0.5f, 0.5f);
        else
            buffer.addFrom (ch, 0, wet, ch, 0, juce::jmin (n, buffer.getNumSamples()), 0.5f);
    }
}
