// The drive effects per sample at 48 kHz stereo in 512-sample blocks: one Fuzzwhorl
// harmonic stage beside juce::dsp::Oversampling (4x, IIR, maximum quality) with the
// same polynomial; Fatten's 16x stereo oversampler beside juce::dsp::Oversampling with
// the same design; that round trip in one pass through all stages beside separate passes
// through the same oversampler; the whole Fuzzwhorl with four stages beside SoulForce hosted in a
// chain of ours; Zestora beside the graphic equaliser alone; the bit crusher's crush
// path, and its full path, beside MaBitcrush hosted in a chain of ours; the full path
// beside its parts run alone; the crush alone and MaBitcrush, both in a chain of ours.

#include "EffectBenchSupport.h"

#include "effects/drive/BitCrusherProcessor.h"
#include "effects/drive/OverdriveProcessor.h"
#include "effects/drive/ZestoraProcessor.h"
#include "dsp/StereoHalfBandRoundTrip.h"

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

/** The peer's round trip: up, the curve on every raised sample of each channel, down. */
template <typename Curve>
void juceRoundTrip (juce::dsp::Oversampling<float>& peer, juce::AudioBuffer<float>& b, Curve curve)
{
    juce::dsp::AudioBlock<float> block (b);
    auto up = peer.processSamplesUp (block);

    for (size_t ch = 0; ch < up.getNumChannels(); ++ch)
    {
        float* x = up.getChannelPointer (ch);

        for (size_t i = 0; i < up.getNumSamples(); ++i)
            x[i] = curve (x[i]);
    }

    peer.processSamplesDown (block);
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
        [&] (juce::AudioBuffer<float>& b) { juceRoundTrip (peer, b, [] (float x) { return OversamplingStage::shape (5, x); }); },
        "juceOversampling");
}

/** Fatten's 16x round trip with its curve at the raised rate: the stereo oversampler
    the effect runs beside juce::dsp::Oversampling with the same design. */
void BM_FuzzwhorlFattenOversampling (benchmark::State& state)
{
    constexpr int order = 4;
    StereoHalfBandOversampler ours;
    ours.prepare (order, blockSize);

    juce::dsp::Oversampling<float> peer (2, order, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    peer.initProcessing (blockSize);
    constexpr float amount = 0.3f;

    timeEffect (
        state,
        [&] (juce::AudioBuffer<float>& b)
        {
            const int n = b.getNumSamples();
            float* up = ours.up (b.getReadPointer (0), b.getReadPointer (1), n);

            for (int j = 0; j < 2 * (n << order); ++j)
                up[j] = OverdriveProcessor::fatten (up[j], amount);

            ours.down (b.getWritePointer (0), b.getWritePointer (1), n);
        },
        [&] (juce::AudioBuffer<float>& b) { juceRoundTrip (peer, b, [] (float x) { return OverdriveProcessor::fatten (x, amount); }); },
        "juceOversampling");
}

/** Fatten's 16x round trip one base-rate sample at a time through all stages, beside the
    same oversampler and curve in separate passes (up, curve, down). */
void BM_FuzzwhorlFattenOnePass (benchmark::State& state)
{
    constexpr int order = 4;
    StereoHalfBandOversampler onePass, separate;
    onePass.prepare (order, blockSize);
    separate.prepare (order, blockSize);
    const auto curve = [] (StereoHalfBandOversampler::Frames v)
    {
        constexpr float k = 12.0f * 0.3f;
        const StereoHalfBandOversampler::Frames magnitude = v < 0.0f ? -v : v;
        return (1.0f + k) * v / (1.0f + k * magnitude);
    };

    timeEffect (
        state,
        [&] (juce::AudioBuffer<float>& b)
        {
            const int n = b.getNumSamples();
            onePass.process (b.getReadPointer (0), b.getReadPointer (1), b.getWritePointer (0), b.getWritePointer (1), n, curve);
        },
        [&] (juce::AudioBuffer<float>& b)
        {
            const int n = b.getNumSamples();
            float* up = separate.up (b.getReadPointer (0), b.getReadPointer (1), n);

            for (int j = 0; j < 2 * (n << order); j += 4)
                half_band::store (up + j, curve (half_band::load (up + j)));

            separate.down (b.getWritePointer (0), b.getWritePointer (1), n);
        },
        "separatePasses");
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

/** Noise at -100 dB and Spread 100 %: the swept filter and the widener do not run. */
void disengageFilterAndWidener (InternalPlugin& crusher)
{
    crusher.getParam (BitCrusherProcessor::noiseIndex)->setUnnormalisedValue (-100.0f);
    crusher.getParam (BitCrusherProcessor::spreadIndex)->setUnnormalisedValue (100.0f);
}

/** The full path at its defaults beside its parts run one after another on the same
    block: the crush alone (filter and widener disengaged), a filter like the embedded
    one and a widener at the width the default Spread gives. */
void BM_BitCrusherAgainstItsParts (benchmark::State& state)
{
    useBenchTransport();
    BitCrusherProcessor full, crushOnly;
    disengageFilterAndWidener (crushOnly);
    SweepwellProcessor filter;
    StereoizerProcessor widener;
    filter.setUsesDefaultPreset (false);
    widener.setUsesDefaultPreset (false);
    widener.getParam (StereoizerProcessor::mixIndex)->setValueInternal (1.0f, false);
    // Spread 150 % mixes in the widened signal at width 0.5.
    widener.getParam (StereoizerProcessor::widthIndex)->setValueInternal (0.5f, false);

    for (auto* p : std::initializer_list<InternalPlugin*> { &full, &crushOnly, &filter, &widener })
        prepare (*p);

    juce::MidiBuffer midi;
    timeEffect (
        state, runProcessor (full),
        [&] (juce::AudioBuffer<float>& b)
        {
            crushOnly.processBlock (b, midi);
            filter.processBlock (b, midi);
            widener.processBlock (b, midi);
        },
        "sumOfParts");
}

/** Both in a one-slot chain of ours: the crusher with the filter and widener disengaged
    beside MaBitcrush (both with 8 bits, ours holding every 4th sample). */
void BM_BitCrusherHosted (benchmark::State& state)
{
    useBenchTransport();
    ChainedPlugin ours, peer;

    if (! ours.load (builtInDescription (BitCrusherProcessor::effectTypeId)))
    {
        state.SkipWithError ("the bit crusher did not load");
        return;
    }

    auto* crusher = dynamic_cast<BitCrusherProcessor*> (ours.instance());

    if (crusher == nullptr)
    {
        state.SkipWithError ("the slot holds no bit crusher");
        return;
    }

    crusher->getParam (BitCrusherProcessor::bitsIndex)->setUnnormalisedValue (8.0f);
    crusher->getParam (BitCrusherProcessor::rateReductionIndex)->setUnnormalisedValue (4.0f);
    disengageFilterAndWidener (*crusher);
    pumpUntil ([&] { return ! crusher->isBusy(); }, 3000);

    if (! peer.load (vst2Description ("/usr/lib/vst/MaBitcrush-vst.so")))
    {
        state.SkipWithError ("MaBitcrush is not installed");
        return;
    }

    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { ours.process (b); }, [&] (juce::AudioBuffer<float>& b) { peer.process (b); },
        "maBitcrush");
}
} // namespace

BENCHMARK (BM_FuzzwhorlStage)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FuzzwhorlFattenOversampling)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FuzzwhorlFattenOnePass)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FuzzwhorlFourStages)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Zestora)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_BitCrusher, crush, false)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_BitCrusher, fullPath, true)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_BitCrusherAgainstItsParts)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_BitCrusherHosted)->UseManualTime()->Unit (benchmark::kMicrosecond);
