#pragma once

#include "effects/space/ConvolutionProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>
#include "support/MessageLoop.h"

// Impulse responses the tests write themselves, and running a convolver until a
// new impulse response has swapped in.
namespace ir_testing
{
/** Writes channels (each a list of samples) as a 32-bit float WAV at rate. */
inline bool writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double rate)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) channels.size(), 32, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    // The longest channel sets the length; shorter ones end in silence.
    size_t longest = 0;

    for (const auto& c : channels)
        longest = std::max (longest, c.size());

    const int n = (int) longest;
    juce::AudioBuffer<float> buffer ((int) channels.size(), n);
    buffer.clear();

    for (size_t ch = 0; ch < channels.size(); ++ch)
        buffer.copyFrom ((int) ch, 0, channels[ch].data(), (int) channels[ch].size());

    return writer->writeFromAudioSampleBuffer (buffer, 0, n);
}

/** A short response: silence, then the given taps, then silence again. */
inline std::vector<float> padded (std::vector<float> taps, int before = 100, int after = 300)
{
    std::vector<float> x ((size_t) before, 0.0f);
    x.insert (x.end(), taps.begin(), taps.end());
    x.resize (x.size() + (size_t) after, 0.0f);
    return x;
}

/** Noise decaying by 6 dB a second, seconds long. */
inline std::vector<float> decayingNoise (double seconds, double rate, int seed = 3)
{
    juce::Random random (seed);
    std::vector<float> x ((size_t) (seconds * rate));

    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (random.nextFloat() * 2.0f - 1.0f) * 0.5f * std::pow (0.5f, (float) i / (float) rate);

    return x;
}

/** What the engine makes of taps: scaled to a root sum of squares of 0.125. */
inline std::vector<float> normalised (const std::vector<float>& taps)
{
    double sum = 0.0;

    for (auto t : taps)
        sum += (double) t * t;

    std::vector<float> y (taps);

    for (auto& t : y)
        t = (float) (t * 0.125 / std::sqrt (sum));

    return y;
}

/** Runs silent blocks through process (and sleeps) until done() or timeoutMs, then
    another 100 ms of silence, past the engine's crossfade. */
inline bool runUntil (const std::function<void (juce::AudioBuffer<float>&)>& process, int block, double rate,
                      const std::function<bool()>& done, int timeoutMs = testing_support::patientWaitMs)
{
    juce::AudioBuffer<float> silence (2, block);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    bool reached = false;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        silence.clear();
        process (silence);

        if (done())
        {
            reached = true;
            break;
        }

        juce::Thread::sleep (2);
    }

    for (int i = 0; i < (int) (0.1 * rate) / block + 2; ++i)
    {
        silence.clear();
        process (silence);
    }

    return reached;
}
} // namespace ir_testing
