// The Sweepwell as a slot module at its defaults, with its LFO evaluated every block
// (at "LFO %" 0, the default, and at 50 %, where it sweeps the cutoff), beside a stereo
// two-stage cascade of JUCE's StateVariableTPTFilter whose cutoff is set once per block.

#include "EffectBenchSupport.h"

#include "effects/filter/SweepwellProcessor.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <malloc.h>

namespace
{
using namespace effect_bench;

/** The peer: two stereo low-pass TPT stages, the cutoff moved per block like an LFO would. */
struct TwoStageTpt
{
    TwoStageTpt()
    {
        for (auto& stage : stages)
        {
            stage.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
            stage.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
            stage.setResonance (0.70710678f);
        }
    }

    void run (juce::AudioBuffer<float>& buffer) noexcept
    {
        phase += juce::MathConstants<double>::twoPi * (double) buffer.getNumSamples() / sampleRate;
        const auto cutoff = (float) (1000.0 * std::exp2 (std::sin (phase)));

        for (auto& stage : stages)
            stage.setCutoffFrequency (cutoff);

        juce::dsp::AudioBlock<float> block (buffer);
        juce::dsp::ProcessContextReplacing<float> context (block);

        for (auto& stage : stages)
            stage.process (context);
    }

    std::array<juce::dsp::StateVariableTPTFilter<float>, 2> stages;
    double phase = 0.0;
};

void BM_SweepwellSlot (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    SweepwellProcessor sweepwell;
    sweepwell.setSlotModule (true);
    sweepwell.getParam (SweepwellProcessor::lfoAmpIndex)->setUnnormalisedValue ((float) state.range (0));
    sweepwell.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    sweepwell.prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;
    TwoStageTpt peer;

    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { sweepwell.processBlock (b, midi); },
        [&] (juce::AudioBuffer<float>& b) { peer.run (b); }, "tpt2");

    state.SetLabel ("LFO % " + std::to_string (state.range (0)));
}

/** Effects embed it: what one costs to build and tear down, the heap it holds while it
    lives ("bytes_held") and the threads it adds ("threads_added"). */
void BM_SweepwellConstruction (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    auto countThreads = []
    {
        const std::filesystem::path tasks ("/proc/self/task");
        return (double) std::distance (std::filesystem::directory_iterator (tasks), std::filesystem::directory_iterator {});
    };

    { SweepwellProcessor warmUp; } // shared state and tables are built once per process

    // Measured once, outside the timed loop: reading the heap and the task list costs time too.
    const auto heapBefore = (double) mallinfo2().uordblks;
    const auto threadsBefore = countThreads();
    auto held = std::make_unique<SweepwellProcessor>();
    const auto bytes = (double) mallinfo2().uordblks - heapBefore;
    const auto threads = countThreads() - threadsBefore;
    held.reset();

    for (auto _ : state)
        benchmark::DoNotOptimize (std::make_unique<SweepwellProcessor>());

    state.counters["bytes_held"] = bytes;
    state.counters["threads_added"] = threads;
}

BENCHMARK (BM_SweepwellConstruction)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_SweepwellSlot)->Arg (0)->Arg (50)->UseManualTime();
} // namespace
