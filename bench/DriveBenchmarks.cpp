// The drive effects per sample at 48 kHz stereo in 512-sample blocks: one Fuzzwhorl
// harmonic stage beside juce::dsp::Oversampling (4x, IIR, maximum quality) with the
// same polynomial; the whole Fuzzwhorl with four stages beside SoulForce hosted in a
// chain of ours; Zestora beside the graphic equaliser alone; the bit crusher's crush
// path, and its full path, beside MaBitcrush hosted in a chain of ours.

#include "EffectBenchSupport.h"

#include "effects/drive/BitCrusherProcessor.h"
#include "effects/drive/OverdriveProcessor.h"
#include "effects/drive/ZestoraProcessor.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
using namespace effect_bench;

void useBenchTransport() { effect_bench::useBenchTransport (sampleRate); }

void prepare (InternalPlugin& p) { effect_bench::prepareAndSettle (p, sampleRate, blockSize); }

BlockWork runProcessor (juce::AudioProcessor& p)
{
    return [&p, midi = juce::MidiBuffer()] (juce::AudioBuffer<float>& b) mutable { p.processBlock (b, midi); };
}

void BM_FuzzwhorlStage (benchmark::State& state)
{
    OversamplingStage stage;
    stage.setMode (5);
    stage.prepare (sampleRate, blockSize);

    juce::dsp::Oversampling<float> peer (2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    peer.initProcessing (blockSize);

    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { stage.process (b); },
        [&] (juce::AudioBuffer<float>& b)
        {
            juce::dsp::AudioBlock<float> block (b);
            auto up = peer.processSamplesUp (block);

            for (size_t ch = 0; ch < up.getNumChannels(); ++ch)
            {
                float* x = up.getChannelPointer (ch);

                for (size_t i = 0; i < up.getNumSamples(); ++i)
                    x[i] = OversamplingStage::shape (5, x[i]);
            }

            peer.processSamplesDown (block);
        },
        "juceOversampling");
}

void BM_FuzzwhorlFourStages (benchmark::State& state)
{
    useBenchTransport();
    OverdriveProcessor fx;
    fx.getParam (OverdriveProcessor::enabledIndex)->setUnnormalisedValue (1.0f);
    fx.getParam (OverdriveProcessor::fattenIndex)->setUnnormalisedValue (30.0f);

    for (int p = OverdriveProcessor::distBIndex; p <= OverdriveProcessor::distEIndex; ++p)
        fx.getParam (p)->setUnnormalisedValue (50.0f);

    prepare (fx);
    ChainedPlugin peer;

    if (! peer.load (vst2Description ("/usr/lib/vst/SoulForce-vst.so")))
    {
        state.SkipWithError ("SoulForce is not installed");
        return;
    }

    timeEffect (state, runProcessor (fx), [&] (juce::AudioBuffer<float>& b) { peer.process (b); }, "soulForce");
}

void BM_Zestora (benchmark::State& state)
{
    useBenchTransport();
    ZestoraProcessor fx;
    fx.getParam (ZestoraProcessor::enabledIndex)->setUnnormalisedValue (1.0f);
    fx.getParam (ZestoraProcessor::useLimiterIndex)->setUnnormalisedValue (1.0f);
    GraphicEQProcessor eq (31);
    prepare (fx);
    prepare (eq);
    timeEffect (state, runProcessor (fx), runProcessor (eq), "graphicEQ");
}

/** Crush only (noise at -100 dB, Spread 100 %), or the full path (noise through the swept filter, Spread 150 %). */
void BM_BitCrusher (benchmark::State& state, bool fullPath)
{
    useBenchTransport();
    BitCrusherProcessor fx;
    fx.getParam (BitCrusherProcessor::bitsIndex)->setUnnormalisedValue (8.0f);
    fx.getParam (BitCrusherProcessor::rateReductionIndex)->setUnnormalisedValue (4.0f);

    if (! fullPath)
    {
        fx.getParam (BitCrusherProcessor::noiseIndex)->setUnnormalisedValue (-100.0f);
        fx.getParam (BitCrusherProcessor::spreadIndex)->setUnnormalisedValue (100.0f);
    }

    prepare (fx);
    ChainedPlugin peer;

    if (! peer.load (vst2Description ("/usr/lib/vst/MaBitcrush-vst.so")))
    {
        state.SkipWithError ("MaBitcrush is not installed");
        return;
    }

    timeEffect (state, runProcessor (fx), [&] (juce::AudioBuffer<float>& b) { peer.process (b); }, "maBitcrush");
}
} // namespace

BENCHMARK (BM_FuzzwhorlStage)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FuzzwhorlFourStages)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Zestora)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_BitCrusher, crush, false)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_BitCrusher, fullPath, true)->UseManualTime()->Unit (benchmark::kMicrosecond);
