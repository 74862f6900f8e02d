// The Tessaline band dynamics processor per sample at 48 kHz stereo in 512-sample
// blocks, with its crossovers still and gliding, beside two
// juce::dsp::LinkwitzRileyFilter splits with a juce::dsp::Compressor on the middle
// band (fourth order in single precision; ours is eighth order in double).

#include "EffectBenchSupport.h"

#include "effects/dynamics/TessalineAP.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
using namespace effect_bench;
using P = TessalineAP::Param;

// Splits the input at two crossovers, compresses the middle band alone and adds the bands up again
// in place. Blocks may hold at most blockSize samples, the length of the two work buffers.
struct PeerBandCompressor
{
    PeerBandCompressor()
    {
        const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };
        compressor.setThreshold (-20.0f);
        compressor.setRatio (2.0f);
        compressor.setAttack (1.0f);
        compressor.setRelease (10.0f);
        setCrossovers (200.0f, 4000.0f);

        // The filters keep state per channel, so they must be prepared for two channels before
        // process hands them channel 0 or 1.
        for (auto* f : { &low, &high, &lowAllPass })
            f->prepare (spec);

        compressor.prepare (spec);
        middle.setSize (2, blockSize);
        outside.setSize (2, blockSize);
    }

    // The all-pass on the low band follows the upper crossover, not the lower one: it gives that
    // band the phase shift the other two get from the second split, so the three still add up
    // evenly.
    void setCrossovers (float lo, float hi)
    {
        low.setCutoffFrequency (lo);
        high.setCutoffFrequency (hi);
        lowAllPass.setType (juce::dsp::LinkwitzRileyFilterType::allpass);
        lowAllPass.setCutoffFrequency (hi);
    }

    void process (juce::AudioBuffer<float>& b)
    {
        const int n = b.getNumSamples();

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* x = b.getReadPointer (ch);
            float* mid = middle.getWritePointer (ch);
            float* out = outside.getWritePointer (ch);

            for (int i = 0; i < n; ++i)
            {
                float lo, rest, m, hi;
                // With crossovers at 200 and 4000 Hz, the first split gives lo below 200 Hz and
                // rest above it; the second cuts rest at 4000 Hz into m and hi. The low and high
                // bands share one buffer, since neither is compressed.
                low.processSample (ch, x[i], lo, rest);
                high.processSample (ch, rest, m, hi);
                mid[i] = m;
                out[i] = lowAllPass.processSample (ch, lo) + hi;
            }
        }

        // The block covers just the n samples in use, not the whole buffer.
        juce::dsp::AudioBlock<float> block (middle.getArrayOfWritePointers(), 2, (size_t) n);
        compressor.process (juce::dsp::ProcessContextReplacing<float> (block));

        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::add (b.getWritePointer (ch), middle.getReadPointer (ch), outside.getReadPointer (ch), n);
    }

    juce::dsp::LinkwitzRileyFilter<float> low, high, lowAllPass;
    juce::dsp::Compressor<float> compressor;
    juce::AudioBuffer<float> middle, outside;
};

void runTessaline (benchmark::State& state, bool gliding)
{
    block_bench::useTemporaryDataFolders();
    // Brings the shared device rate into line with the rate given to prepareToPlay, before the
    // processor is built.
    getSharedData()->deviceSetup.sampleRate = sampleRate;

    TessalineAP fx;
    fx.getParam (P::loCrossoverIndex)->setUnnormalisedValue (200.0f);
    fx.getParam (P::hiCrossoverIndex)->setUnnormalisedValue (4000.0f);
    fx.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    fx.prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;
    PeerBandCompressor peer;
    int block = 0;

    // Gliding: both crossovers move every block, so the coefficient ramps never settle.
    auto glide = [&] (int b) { return 0.5f + 0.4f * std::sin ((float) b * 0.05f); };

    timeEffect (
        state,
        [&] (juce::AudioBuffer<float>& b)
        {
            if (gliding)
            {
                // x swings between 0.1 and 0.9 over about 126 blocks, or 1.3 s of audio. The
                // normalised low crossover then covers 0.03 to 0.27 and the high one 0.54 to 0.86,
                // so their ranges do not meet.
                const float x = glide (block++);
                fx.getParam (P::loCrossoverIndex)->setValueInternal (0.3f * x, false);
                fx.getParam (P::hiCrossoverIndex)->setValueInternal (0.5f + 0.4f * x, false);
            }

            fx.processBlock (b, midi);
        },
        [&] (juce::AudioBuffer<float>& b)
        {
            if (gliding)
            {
                // Reads the counter without advancing it, as our side alone moves it on. With x
                // from 0.1 to 0.9 the peer's crossovers cover 190 to 910 Hz and 2800 to 9200 Hz.
                const float x = glide (block);
                peer.setCrossovers (100.0f + 900.0f * x, 2000.0f + 8000.0f * x);
            }

            peer.process (b);
        },
        "juce_lr_compressor");
}

// BENCHMARK takes a function of the state alone, so the flag is bound by these two wrappers.
void BM_TessalineStatic (benchmark::State& state) { runTessaline (state, false); }
void BM_TessalineGliding (benchmark::State& state) { runTessaline (state, true); }
} // namespace

BENCHMARK (BM_TessalineStatic)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TessalineGliding)->UseManualTime()->Unit (benchmark::kMillisecond);
