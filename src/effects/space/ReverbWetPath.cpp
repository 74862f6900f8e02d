#include "ReverbWetPath.h"

#include "dsp/RingWithRamp.h"

#include <cmath>

namespace
{
float unit (float x) noexcept
{
    return std::isfinite (x) ? juce::jlimit (0.0f, 1.0f, x) : 0.0f;
}

// The rate the reverberator's tunings and the presets' damping were made for.
constexpr double voicedRate = 44100.0;
// The reverberator's damping pole is 0.4 x its damping setting.
constexpr double dampingPoleScale = 0.4;
// Below the room's lowest modes; DC and drift stay out of the tail.
constexpr double dcCutoffHz = 5.0;
} // namespace

double ReverbWetPath::dampingPoleFor (double voicedPole, double sampleRate) noexcept
{
    // The damping is a one-pole low-pass once round each comb, so its loss per pass sets
    // how much faster the treble dies. At this rate the pole is placed so that the loss
    // (1 - p)^2 / (1 + p^2 - 2p cos w) at matchHz is the voiced pole's at 44100 Hz.
    constexpr double matchHz = 6000.0;

    if (voicedPole <= 0.0 || sampleRate <= 0.0)
        return 0.0;

    const auto twoPi = juce::MathConstants<double>::twoPi;
    const double c1 = std::cos (twoPi * matchHz / voicedRate), c2 = std::cos (twoPi * matchHz / sampleRate);
    const double t = juce::square (1.0 - voicedPole) / (1.0 + voicedPole * voicedPole - 2.0 * voicedPole * c1);

    if (t >= 1.0)
        return 0.0;

    // (1 - t) p^2 - 2 (1 - t c2) p + (1 - t) = 0, the root inside the unit circle.
    const double b = 1.0 - t * c2, a = 1.0 - t;
    return juce::jlimit (0.0, 0.999, (b - std::sqrt (juce::jmax (0.0, b * b - a * a))) / a);
}

ReverbWetPath::ReverbWetPath()
{
    reverb.setSampleRate (voicedRate);
    dcBlocker.prepare (voicedRate, dcCutoffHz);
    applySettings();
}

void ReverbWetPath::prepare (double sampleRate, int blockSize)
{
    // The reverberator sizes (and clears) its delays here, off the audio thread.
    rate = sampleRate > 0.0 ? sampleRate : voicedRate;
    reverb.setSampleRate (rate);
    reverb.reset();
    dcBlocker.prepare (rate, dcCutoffHz);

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

    auto tuned = applied;
    tuned.damping = (float) (dampingPoleFor (dampingPoleScale * (double) applied.damping, rate) / dampingPoleScale);
    reverb.setParameters (tuned);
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
    dcBlocker.process (wet.getWritePointer (0), wet.getWritePointer (1), n);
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
