// The impulse-response convolver and the Mirelock per sample at 48 kHz stereo,
// in blocks of 64, 512 and 2048 samples, with impulse responses of 0.5, 1 and 3 s
// (decaying noise written for the run), each beside juce::dsp::Convolution alone
// loaded from the same file the same way; and, at each block size and length, the
// block in which a new impulse response swaps in.

#include "EffectBenchSupport.h"

#include "effects/space/ConvolutionProcessor.h"
#include "effects/space/ImpulseResponseFiles.h"
#include "effects/space/MirelockProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <vector>

namespace
{
using namespace effect_bench;

/** A mono WAV of decaying noise, milliseconds long, in the pack folder of the run. */
juce::File impulseFile (int milliseconds, int seed = 1)
{
    const auto file = ImpulseResponseFiles::packFolder().getChildFile ("bench " + juce::String (milliseconds) + " "
                                                                      + juce::String (seed) + ".wav");

    if (file.existsAsFile())
        return file;

    const int n = (int) (sampleRate * milliseconds / 1000.0);
    juce::AudioBuffer<float> ir (1, n);
    juce::Random random (seed);

    for (int i = 0; i < n; ++i)
        ir.setSample (0, i, (random.nextFloat() * 2.0f - 1.0f) * std::pow (0.001f, (float) i / (float) n));

    file.getParentDirectory().createDirectory();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), sampleRate, 1, 32, {}, 0));

    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (ir, 0, n);

    return file;
}

/** The framework's engine alone, loaded as the convolver loads it. */
struct PeerConvolution
{
    PeerConvolution (const juce::File& file, int block)
    {
        convolution.loadImpulseResponse (file, juce::dsp::Convolution::Stereo::no, juce::dsp::Convolution::Trim::yes,
                                         (size_t) (ConvolutionProcessor::maxSeconds * sampleRate), juce::dsp::Convolution::Normalise::yes);
        convolution.prepare ({ sampleRate, (juce::uint32) block, 2 });
    }

    void process (juce::AudioBuffer<float>& b)
    {
        juce::dsp::AudioBlock<float> block (b);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    juce::dsp::Convolution convolution;
};

void BM_Convolver (benchmark::State& state)
{
    const int block = (int) state.range (0);
    useBenchTransport (sampleRate);
    const auto file = impulseFile ((int) state.range (1));
    ConvolutionProcessor convolver;
    convolver.loadImpulseResponse (file);
    prepareAndSettle (convolver, sampleRate, block);
    PeerConvolution peer (file, block);
    juce::MidiBuffer midi;
    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { convolver.processBlock (b, midi); }, [&] (juce::AudioBuffer<float>& b) { peer.process (b); },
        "juceConvolution", {}, "vst2", block);
}

void BM_Mirelock (benchmark::State& state)
{
    const int block = (int) state.range (0);
    useBenchTransport (sampleRate);
    const auto file = impulseFile ((int) state.range (1));
    MirelockProcessor mirelock;
    mirelock.setSlotModule (true);
    mirelock.getParam (MirelockProcessor::preDelayIndex)->setUnnormalisedValue (20.0f);
    mirelock.getConvolver().loadImpulseResponse (file);
    prepareAndSettle (mirelock, sampleRate, block);
    PeerConvolution peer (file, block);
    juce::MidiBuffer midi;
    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { mirelock.processBlock (b, midi); }, [&] (juce::AudioBuffer<float>& b) { peer.process (b); },
        "juceConvolution", {}, "vst2", block);
}

/** The block in which a new response swaps in (the engine starts its crossfade there)
    and the crossfade's blocks, beside the median settled block. The two responses
    differ a little in length, so that the swap shows in the engine's length. */
void BM_ConvolverSwapBlock (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const int ms = (int) state.range (1);
    useBenchTransport (sampleRate);
    const juce::File files[] { impulseFile (ms, 1), impulseFile (ms - ms / 30, 2) };
    ConvolutionProcessor convolver;
    convolver.loadImpulseResponse (files[0]);
    prepareAndSettle (convolver, sampleRate, block);
    block_bench::TestSignal signal (sampleRate);
    juce::AudioBuffer<float> b (2, block);
    juce::MidiBuffer midi;
    std::vector<double> settled;

    for (int i = 0; i < 201; ++i)
    {
        signal.fill (b);
        const auto start = block_bench::threadSeconds();
        convolver.processBlock (b, midi);
        settled.push_back (block_bench::threadSeconds() - start);
    }

    std::sort (settled.begin(), settled.end());
    double swapSeconds = 0.0, crossfadeSeconds = 0.0;
    int next = 1;
    const int crossfadeBlocks = (int) (0.05 * sampleRate) / block + 1;

    for (auto _ : state)
    {
        convolver.loadImpulseResponse (files[next]);
        next = 1 - next;
        const int before = convolver.getImpulseResponseLength();
        double t = 0.0;

        // Blocks run (in real time, roughly) until the engine has the new response.
        for (int i = 0; i < 2000 && convolver.getImpulseResponseLength() == before; ++i)
        {
            juce::Thread::sleep (1);
            signal.fill (b);
            const auto start = block_bench::threadSeconds();
            convolver.processBlock (b, midi);
            t = block_bench::threadSeconds() - start;
        }

        swapSeconds += t;
        state.SetIterationTime (t);

        for (int i = 0; i < crossfadeBlocks; ++i)
        {
            signal.fill (b);
            const auto start = block_bench::threadSeconds();
            convolver.processBlock (b, midi);
            crossfadeSeconds += block_bench::threadSeconds() - start;
        }
    }

    const auto n = (double) state.iterations();
    state.counters["swap_block_us"] = swapSeconds * 1.0e6 / n;
    state.counters["crossfade_block_us"] = crossfadeSeconds * 1.0e6 / (n * crossfadeBlocks);
    state.counters["median_block_us"] = settled[settled.size() / 2] * 1.0e6;
}

void sizes (benchmark::internal::Benchmark* b)
{
    for (const int block : { 64, 512, 2048 })
        for (const int ms : { 500, 1000, 3000 })
            b->Args ({ block, ms });
}
} // namespace

BENCHMARK (BM_Convolver)->Apply (sizes)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Mirelock)->Apply (sizes)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ConvolverSwapBlock)->Apply (sizes)->UseManualTime()->Iterations (10)->Unit (benchmark::kMicrosecond);
