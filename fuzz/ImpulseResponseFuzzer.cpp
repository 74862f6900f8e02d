// Impulse responses come from other users' presets and from downloads: a damaged or
// forged audio file must be refused or loaded within the limits, and the convolver
// built of what loads must keep giving finite output.
#include "FuzzSupport.h"
#include "checks/OutsideInputChecks.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
juce::File scratch;

/** A short decaying response as the formats write it. */
juce::MemoryBlock fileOf (juce::AudioFormat&& format, double rate, int channels, int bits)
{
    juce::AudioBuffer<float> samples (channels, 64);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples.getNumSamples(); ++i)
            samples.setSample (c, i, (float) std::exp (-0.1 * i) * (i % 2 == 0 ? 1.0f : -0.5f));

    juce::MemoryBlock bytes;
    auto* out = new juce::MemoryOutputStream (bytes, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out, rate, (unsigned int) channels, bits, {}, 0));

    if (writer == nullptr)
    {
        delete out;
        return {};
    }

    writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
    writer.reset();
    return bytes;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    scratch = juce::File::createTempFile ("impulse-fuzz");
    scratch.createDirectory();
    fuzz_support::writeSeeds ({ fileOf (juce::WavAudioFormat(), 48000.0, 1, 32), fileOf (juce::WavAudioFormat(), 44100.0, 2, 16),
                                fileOf (juce::AiffAudioFormat(), 96000.0, 1, 24), fileOf (juce::FlacAudioFormat(), 44100.0, 2, 16) });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (const auto broken = outside_input_checks::impulseResponse (data, size, scratch); broken.isNotEmpty())
        fuzz_support::fail (broken);

    return 0;
}
