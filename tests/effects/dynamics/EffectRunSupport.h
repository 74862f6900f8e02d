#pragma once

#include "effects/EffectTestSupport.h"

#include <cmath>

// Driving a built-in effect through its block procedure on the test's thread.
namespace effect_testing
{
inline void prepareEffect (juce::AudioProcessor& p, double rate, int blockSize, int inputs = 2)
{
    if (inputs != p.getTotalNumInputChannels())
        p.setPlayConfigDetails (inputs, 2, rate, blockSize);

    p.prepareToPlay (rate, blockSize);
}

/** Processes signal in place in blocks of blockSize through p.processBlock. */
inline void runBlocks (juce::AudioProcessor& p, juce::AudioBuffer<float>& signal, int blockSize = 512)
{
    juce::MidiBuffer midi;
    processInBlocks ([&] (juce::AudioBuffer<float>& b) { p.processBlock (b, midi); }, signal, blockSize);
}

inline juce::AudioBuffer<float> sineBlock (int channels, int length, double frequency, double rate, float amplitude)
{
    juce::AudioBuffer<float> b (channels, length);

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < channels; ++ch)
            b.setSample (ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));

    return b;
}

/** Runs a second of silence through p, so that the base's fade-in after prepare is over. */
inline void runSilentSecond (juce::AudioProcessor& p, int blockSize)
{
    juce::AudioBuffer<float> silence (2, (int) p.getSampleRate());
    silence.clear();
    runBlocks (p, silence, blockSize);
}

/** Uniform noise of the given peak level, the same for the same seed. */
inline juce::AudioBuffer<float> noiseBlock (int channels, int length, int seed, float level = 1.0f)
{
    juce::AudioBuffer<float> b (channels, length);
    juce::Random random (seed);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            b.setSample (ch, i, level * (random.nextFloat() * 2.0f - 1.0f));

    return b;
}

inline double rmsDb (const float* x, int n) { return 20.0 * std::log10 (juce::jmax (rms (x, n), 1.0e-12)); }

/** Output over input level in dB of a sine through p at 48 kHz, measured after half a
    second that lets fades and filters settle. */
inline double settledSineGainDb (juce::AudioProcessor& p, double hz, float amplitude)
{
    prepareEffect (p, 48000.0, 512);
    auto warm = sineBlock (2, 24000, hz, 48000.0, amplitude);
    runBlocks (p, warm);
    auto signal = sineBlock (2, 24000, hz, 48000.0, amplitude);
    const juce::AudioBuffer<float> input (signal);
    runBlocks (p, signal);
    return rmsDb (signal.getReadPointer (0, 12000), 12000) - rmsDb (input.getReadPointer (0, 12000), 12000);
}
} // namespace effect_testing
