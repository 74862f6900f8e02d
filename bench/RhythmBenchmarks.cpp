// The rhythmic effects per sample at 48 kHz stereo in 512-sample blocks: the glitch
// machine (every step firing, pitched) beside the CycleShifter VST2, both in a
// one-slot chain of ours; the stutter's varispeed read at rates 4 and 0.5 beside
// juce::CatmullRomInterpolator, and the whole stutter at those rates; the chance gate
// beside juce::dsp::NoiseGate; the envelope follower beside juce::dsp::BallisticsFilter;
// and a block with a new tempo beside one without.

#include "EffectBenchSupport.h"

#include "dsp/FlushDenormalsScope.h"
#include "effects/rhythm/EnvFollowerProcessor.h"
#include "effects/rhythm/GaterProcessor.h"
#include "effects/rhythm/GlitchProcessor.h"
#include "effects/rhythm/StutterProcessor.h"
#include "effects/time/VarispeedReader.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
using namespace effect_bench;

/** The shared transport: 48 kHz, 120 bpm in 4/4, playing. */
void useBenchTransport (double bpm = 120.0)
{
    effect_bench::useBenchTransport (sampleRate, bpm);
    auto shared = getSharedData();
    shared->playHead.position.setIsPlaying (true);
    shared->playHead.position.setPpqPosition (0.0);
    shared->playHead.publish();
}

void prepare (InternalPlugin& p)
{
    p.setUsesDefaultPreset (false);
    p.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
    pumpUntil ([&]
               { return ! p.isBusy(); },
               3000);
}

void everyStepPitched (GlitchProcessor& glitch)
{
    for (int i = 0; i < 16; ++i)
        glitch.getChanceSequence().setProbability (i, 1.0f);

    glitch.getParam (GlitchProcessor::pitchChanceIndex)->setUnnormalisedValue (100.0f);
    glitch.getParam (GlitchProcessor::pitchShiftIndex)->setUnnormalisedValue (7.0f);
    glitch.getParam (GlitchProcessor::lengthIndex)->setUnnormalisedValue (0.0625f);
    glitch.getParam (GlitchProcessor::repeatsIndex)->setUnnormalisedValue (16.0f);
}

//==============================================================================
void BM_GlitchInChain (benchmark::State& state)
{
    useBenchTransport();
    ChainedPlugin glitch, peer;

    if (! glitch.load (builtInDescription (GlitchProcessor::effectTypeId)))
    {
        state.SkipWithError ("the glitch machine did not load");
        return;
    }

    if (! peer.load (vst2Description ("/usr/lib/vst/CycleShifter-vst.so")))
    {
        state.SkipWithError ("CycleShifter is not installed");
        return;
    }

    timeEffect (
        state,
        [&] (juce::AudioBuffer<float>& b)
        { glitch.process (b); },
        [&] (juce::AudioBuffer<float>& b)
        { peer.process (b); },
        "cycleShifter");
}

void BM_Glitch (benchmark::State& state)
{
    useBenchTransport();
    GlitchProcessor glitch;
    everyStepPitched (glitch);
    prepare (glitch);
    juce::MidiBuffer midi;

    // Beside itself with every chance at 0: what the replays cost over the dry path.
    GlitchProcessor idle;
    prepare (idle);

    timeEffect (
        state,
        [&] (juce::AudioBuffer<float>& b)
        { glitch.processBlock (b, midi); },
        [&] (juce::AudioBuffer<float>& b)
        { idle.processBlock (b, midi); },
        "glitchIdle");
}

//==============================================================================
/** The grain read: readAtRates at a constant ratio beside Catmull-Rom at the same one. */
void BM_ReadAtRates (benchmark::State& state)
{
    const float ratio = (float) state.range (0) / 100.0f;
    juce::AudioBuffer<float> source (2, 4 * blockSize + 8);
    juce::Random r (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (ch, i, r.nextFloat() - 0.5f);

    VarispeedReader reader;
    reader.prepare ((int) sampleRate);
    juce::Array<float> rates;
    rates.insertMultiple (0, ratio, blockSize);
    juce::CatmullRomInterpolator peer[2];

    timeEffect (
        state,
        [&] (juce::AudioBuffer<float>& b)
        {
            b.clear();
            reader.readAtRates (source, b, rates, 0.0f);
        },
        [&] (juce::AudioBuffer<float>& b)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                peer[ch].reset();
                peer[ch].process (ratio, source.getReadPointer (ch), b.getWritePointer (ch), blockSize);
            }
        },
        "catmullRom");
}

void BM_Stutter (benchmark::State& state)
{
    useBenchTransport();
    const float semitones = state.range (0) == 400 ? 24.0f : -12.0f;
    StutterProcessor stutter;
    stutter.getParam (StutterProcessor::lengthIndex)->setUnnormalisedValue (0.0625f);
    stutter.getParam (StutterProcessor::freqIndex)->setUnnormalisedValue (semitones);
    prepare (stutter);
    juce::MidiBuffer midi;
    juce::CatmullRomInterpolator peer[2];
    juce::AudioBuffer<float> source (2, 4 * blockSize + 8);
    juce::Random r (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (ch, i, r.nextFloat() - 0.5f);
    const float ratio = (float) state.range (0) / 100.0f;

    // Beside the bare Catmull-Rom read of a grain at the same rate.
    timeEffect (
        state,
        [&] (juce::AudioBuffer<float>& b)
        { stutter.processBlock (b, midi); },
        [&] (juce::AudioBuffer<float>& b)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                peer[ch].reset();
                peer[ch].process (ratio, source.getReadPointer (ch), b.getWritePointer (ch), blockSize);
            }
        },
        "catmullRom");
}

//==============================================================================
void BM_ChanceGate (benchmark::State& state)
{
    useBenchTransport();
    GaterProcessor gate;
    for (int i = 0; i < 16; ++i)
        gate.getChanceSequence().setProbability (i, 0.5f);
    prepare (gate);
    juce::MidiBuffer midi;
    double ppq = 0.0;
    auto shared = getSharedData();

    juce::dsp::NoiseGate<float> peer;
    peer.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    peer.setThreshold (-30.0f);
    peer.setAttack (5.0f);
    peer.setRelease (100.0f);

    // The gate's own work, as the base calls it once per block: with denormals flushed, as the
    // base runs it. Without, a closing gate's fade ran through denormals, and the row read 1.0
    // in some runs and 1.5 in others.
    timeEffect (
        state,
        [&] (juce::AudioBuffer<float>& b)
        {
            const FlushDenormalsScope noDenormals;
            ppq += blockSize / 24000.0;
            shared->playHead.position.setPpqPosition (ppq);
            shared->playHead.publish();
            gate.processInternal (b, midi);
        },
        [&] (juce::AudioBuffer<float>& b)
        {
            const FlushDenormalsScope noDenormals;
            juce::dsp::AudioBlock<float> block (b);
            peer.process (juce::dsp::ProcessContextReplacing<float> (block));
        },
        "noiseGate");
}

void BM_EnvelopeFollower (benchmark::State& state)
{
    useBenchTransport();
    EnvFollowerProcessor follower;
    follower.getEnabledParam().setValueInternal (1.0f, false);
    prepare (follower);
    juce::MidiBuffer midi;

    juce::dsp::BallisticsFilter<float> peer;
    peer.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    peer.setAttackTime (10.0f);
    peer.setReleaseTime (200.0f);
    juce::AudioBuffer<float> peerOut (2, blockSize);

    timeEffect (
        state,
        [&] (juce::AudioBuffer<float>& b)
        { follower.processInternal (b, midi); },
        [&] (juce::AudioBuffer<float>& b)
        {
            juce::dsp::AudioBlock<float> in (b), out (peerOut);
            peer.process (juce::dsp::ProcessContextNonReplacing<float> (in, out));
        },
        "ballistics");
}

//==============================================================================
/** A glitch machine and a stutter with a new, faster tempo every block beside the same at a steady tempo. */
void BM_TempoChangeBlock (benchmark::State& state)
{
    useBenchTransport();
    const bool stutterKind = state.range (0) == 1;
    std::unique_ptr<InternalPlugin> moving, steady;

    if (stutterKind)
    {
        moving = std::make_unique<StutterProcessor>();
        steady = std::make_unique<StutterProcessor>();
    }
    else
    {
        auto a = std::make_unique<GlitchProcessor>();
        auto b = std::make_unique<GlitchProcessor>();
        everyStepPitched (*a);
        everyStepPitched (*b);
        moving = std::move (a);
        steady = std::move (b);
    }

    prepare (*moving);
    prepare (*steady);
    juce::MidiBuffer midi;
    auto shared = getSharedData();
    int count = 0;

    timeEffect (
        state,
        [&] (juce::AudioBuffer<float>& b)
        {
            shared->playHead.position.setBpm (121.0 + (count++ % 16));
            shared->playHead.publish();
            moving->processBlock (b, midi);
        },
        [&] (juce::AudioBuffer<float>& b)
        {
            shared->playHead.position.setBpm (120.0);
            shared->playHead.publish();
            steady->processBlock (b, midi);
        },
        "steadyTempo");
}
} // namespace

BENCHMARK (BM_Glitch)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_GlitchInChain)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ReadAtRates)->Arg (400)->Arg (50)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Stutter)->Arg (400)->Arg (50)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ChanceGate)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EnvelopeFollower)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TempoChangeBlock)->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMicrosecond); // 0: glitch, 1: stutter
