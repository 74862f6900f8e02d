// Long measures at a high rate, 192 kHz and 40 bpm in 7/4 (2,016,000 samples a
// measure), in 64-sample blocks (333 us each): the worst single block of the
// analyser's measure ring in the block after the transport stops, and of the
// stutter over two whole measures. What counts here is the worst block against the
// block's own duration, not the mean; no peer does this work, so none runs beside.

#include "EffectBenchSupport.h"

#include "base/DeferredRelease.h"
#include "effects/analysis/FFTProcessor.h"
#include "effects/rhythm/StutterProcessor.h"

#include <algorithm>

namespace
{
using namespace effect_bench;

constexpr double longRate = 192000.0;
constexpr int longBlock = 64;
constexpr double blockBudgetUs = 1.0e6 * longBlock / longRate;

/** The shared transport at 192 kHz, 40 bpm in 7/4, playing from 0. */
void useLongMeasureTransport()
{
    block_bench::useTemporaryDataFolders();
    auto shared = getSharedData();
    shared->deviceSetup.sampleRate = longRate;
    shared->playHead.position.setBpm (40.0);
    shared->playHead.position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 4 });
    shared->playHead.position.setIsPlaying (true);
    shared->playHead.position.setPpqPosition (0.0);
    shared->playHead.publish();
}

/** A play head that reports the time the benchmark sets. */
struct SettablePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (time);
        info.setIsPlaying (true);
        return info;
    }

    juce::int64 time = 0;
};

void reportWorst (benchmark::State& state, double worstSeconds, double totalSeconds, double blocks)
{
    state.counters["worst_block_us"] = worstSeconds * 1.0e6;
    state.counters["mean_block_us"] = totalSeconds * 1.0e6 / blocks;
    state.counters["block_us"] = blockBudgetUs;
    state.counters["worst_of_block"] = worstSeconds * 1.0e6 / blockBudgetUs;
}

/** The analyser's block right after the spectral history asked for the ring to start over. */
void BM_MeasureRingBlockAfterStop (benchmark::State& state)
{
    useLongMeasureTransport();
    SettablePlayHead head;
    FFTProcessor analyser;
    analyser.setPlayHead (&head);
    analyser.setPlayConfigDetails (2, 2, longRate, longBlock);
    analyser.prepareToPlay (longRate, longBlock);
    analyser.setMeasureRingEnabled (true);

    block_bench::TestSignal signal (longRate);
    juce::AudioBuffer<float> block (2, longBlock);
    const int length = analyser.getMeasureRing()->getLength();

    // A whole measure written, so the ring's pages are all in use.
    for (int done = 0; done < length; done += longBlock)
    {
        signal.fill (block);
        head.time = done;
        analyser.analyseBlock (block);
    }

    double worst = 0.0, total = 0.0;

    for (auto _ : state)
    {
        analyser.rewindMeasureRing();
        signal.fill (block);
        head.time = 0;

        const auto start = block_bench::threadSeconds();
        analyser.analyseBlock (block);
        const auto t = block_bench::threadSeconds() - start;

        state.SetIterationTime (t);
        worst = std::max (worst, t);
        total += t;
        DeferredRelease::collect();
    }

    reportWorst (state, worst, total, (double) state.iterations());
}

/** Every block of the stutter over two measures, after a measure that settles its ring. */
void BM_StutterWorstBlockOfTwoMeasures (benchmark::State& state)
{
    useLongMeasureTransport();
    auto shared = getSharedData();
    StutterProcessor stutter;
    stutter.setUsesDefaultPreset (false);
    prepareAndSettle (stutter, longRate, longBlock);

    block_bench::TestSignal signal (longRate);
    juce::AudioBuffer<float> block (2, longBlock);
    juce::MidiBuffer midi;
    const int measure = shared->samplesPerMeasure();
    juce::int64 done = 0;

    auto runBlock = [&]
    {
        shared->playHead.position.setPpqPosition ((double) done * 40.0 / 60.0 / longRate);
        shared->playHead.publish();
        signal.fill (block);
        const auto start = block_bench::threadSeconds();
        stutter.processBlock (block, midi);
        done += longBlock;
        return block_bench::threadSeconds() - start;
    };

    while (done < measure)
        runBlock();

    double worst = 0.0, total = 0.0, blocks = 0.0;

    for (auto _ : state)
    {
        worst = total = blocks = 0.0;

        for (int i = 0; i < 2 * measure; i += longBlock)
        {
            const auto t = runBlock();
            worst = std::max (worst, t);
            total += t;
            ++blocks;
        }

        state.SetIterationTime (worst);
    }

    reportWorst (state, worst, total, blocks);
}
} // namespace

BENCHMARK (BM_MeasureRingBlockAfterStop)->Iterations (50)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_StutterWorstBlockOfTwoMeasures)->Iterations (2)->UseManualTime()->Unit (benchmark::kMicrosecond);
