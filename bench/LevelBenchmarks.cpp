/*
 * Times the output limiter and the RMS window over sets of test blocks. The benchmark functions
 * take extra arguments, so an initialiser that runs before main registers them, once per block
 * size and, for the limiter, once per input level.
 */
#include "BlockBenchSupport.h"

#include "dsp/RmsWindow.h"
#include "dsp/SimpleLimiter.h"

#include <juce_dsp/juce_dsp.h>

// The output limiter beside juce::dsp::Limiter on the same blocks (48 kHz stereo),
// under its threshold and 6 dB over it, and the strips' level window alone.

namespace
{
using namespace block_bench;

constexpr double rate = 48000.0;

void BM_Limiter (benchmark::State& state, int block, float inputGain)
{
    const juce::ScopedNoDenormals noDenormals;

    SimpleLimiter limiter;
    limiter.setThreshold (0.0f);
    limiter.setAttack (44.1f);
    limiter.setRelease (4410.0f);

    juce::dsp::Limiter<float> peer;
    peer.prepare ({ rate, (juce::uint32) block, 2 });
    peer.setThreshold (0.0f);
    peer.setRelease (100.0f);

    auto ourWork = [&] (juce::AudioBuffer<float>& b) { limiter.process (b); };
    auto peerWork = [&] (juce::AudioBuffer<float>& b)
    {
        juce::dsp::AudioBlock<float> audio (b);
        peer.process (juce::dsp::ProcessContextReplacing<float> (audio));
    };

    // Past the release of the first loud blocks before timing.
    {
        TestSignal signal (rate);
        BlockSet warmUp (block);

        for (int i = 0; i < 20; ++i)
        {
            // The limiters work in place, so the blocks are refilled before each one; otherwise
            // the second would start from limited audio. The lambdas hold the limiters by
            // reference, so the state reached here carries into the timed run.
            warmUp.refill (signal, inputGain);
            warmUp.time (ourWork);
            warmUp.refill (signal, inputGain);
            warmUp.time (peerWork);
        }
    }

    timeBesidePeer (state, block, rate, ourWork, peerWork, "juce_limiter", inputGain);
}

void BM_LevelWindow (benchmark::State& state, int block)
{
    RmsWindow left, right;
    // The cast applies to rate first, so this is 48000 / 10 = 4800 samples, the 100 ms in the
    // benchmark's name.
    left.setWindowLength ((int) rate / 10);
    right.setWindowLength ((int) rate / 10);

    TestSignal signal (rate);
    BlockSet blocks (block);
    double seconds = 0.0;

    for (auto _ : state)
    {
        blocks.refill (signal);
        const auto t = blocks.time ([&] (juce::AudioBuffer<float>& b)
        {
            left.pushSamples (b.getReadPointer (0), b.getNumSamples());
            right.pushSamples (b.getReadPointer (1), b.getNumSamples());
        });
        // Using the results keeps the compiler from dropping the pushes; it happens after the
        // timed work.
        benchmark::DoNotOptimize (left.getRms() + right.getPeak());
        seconds += t;
        // UseManualTime below makes the library take each iteration's length from this call, which
        // leaves the refill out.
        state.SetIterationTime (t);
    }

    reportPerSample (state, seconds, (double) state.iterations() * blocks.numBlocks() * block, rate);
}

const bool registered = []
{
    for (auto block : { 64, 512 })
    {
        // A gain of 2.0 is 20 log10 (2) = 6.02 dB. The 48.0k in the names is plain text and has to
        // be changed along with rate.
        for (auto over : { false, true })
            benchmark::RegisterBenchmark ((juce::String ("Limiter/") + (over ? "6dBOver" : "under") + "/48.0k/block:" + juce::String (block)).toRawUTF8(),
                                          BM_Limiter, block, over ? 2.0f : 1.0f)
                ->UseManualTime()
                ->Unit (benchmark::kMicrosecond)
                ->MinTime (0.2);

        benchmark::RegisterBenchmark (("LevelWindow/stereo100ms/48.0k/block:" + juce::String (block)).toRawUTF8(), BM_LevelWindow, block)
            ->UseManualTime()
            ->Unit (benchmark::kMicrosecond)
            ->MinTime (0.2);
    }

    return true;
}();
} // namespace
