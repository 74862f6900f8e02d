#include <benchmark/benchmark.h>

#include "../tests/dsp/filters/FilterTestHarness.h"

#include <juce_dsp/juce_dsp.h>

#include <chrono>

// Each filter model per sample and channel, with the knobs at rest and with the cutoff
// moving every sample, beside a cascade of JUCE's StateVariableTPTFilter with as many
// stages (slope / 12, or the unified model's stage count), run on the same input in the same iteration. "ratio" is ours over
// the peer's time, so it compares the cost per stage.

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int blockSize = 4096;

struct ModelEntry
{
    int topology;
    const char* name;
};

constexpr ModelEntry modelEntries[] { { 13, "Clean(Linear)" }, { 0, "CleanSVF" }, { 3, "Unified" }, { 18, "Morph" } };

/** The peer: slope / 12 low-pass stages of JUCE's TPT state-variable filter. */
struct PeerCascade
{
    PeerCascade (double rate, int numStages)
        : stages ((size_t) numStages)
    {
        for (auto& stage : stages)
        {
            stage.prepare ({ rate, (juce::uint32) blockSize, 1 });
            stage.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
            stage.setCutoffFrequency (1000.0f);
            stage.setResonance (0.70710678f);
        }
    }

    void run (const float* input, float* output, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            auto x = input[i];

            for (auto& stage : stages)
                x = stage.processSample (0, x);

            output[i] = x;
        }
    }

    void runSweeping (const float* cutoffs, const float* input, float* output, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            auto x = input[i];

            for (auto& stage : stages)
            {
                stage.setCutoffFrequency (cutoffs[i]);
                x = stage.processSample (0, x);
            }

            output[i] = x;
        }
    }

    std::vector<juce::dsp::StateVariableTPTFilter<float>> stages;
};

void runFilterBenchmark (benchmark::State& state, ModelEntry entry, float slope, double rate, bool sweeping)
{
    const filter_test::FilterSettings settings { FilterMode::lowPass, 1000.0f, 0.707f, 0.0f, slope };
    auto model = filter_test::makeModel (entry.topology, rate, settings);
    // The unified model takes its fourth knob as a stage count (at most eight);
    // the others run slope / 12 stages.
    const int peerStages = entry.topology == 3 ? juce::jlimit (1, 8, (int) slope) : (int) (slope / 12.0f);
    PeerCascade peer (rate, peerStages);

    const auto input = filter_test::makeTestSignal (blockSize, 0.5f, rate);
    const auto cutoffs = filter_test::makeCutoffSweep (blockSize);
    std::vector<float> output ((size_t) blockSize);

    double ours = 0.0, theirs = 0.0;

    for (auto _ : state)
    {
        const auto start = Clock::now();

        if (sweeping)
            filter_test::runModelSweeping (*model, settings, cutoffs.data(), input.data(), output.data(), blockSize);
        else
            filter_test::runModel (*model, input.data(), output.data(), blockSize);

        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
        const auto middle = Clock::now();

        if (sweeping)
            peer.runSweeping (cutoffs.data(), input.data(), output.data(), blockSize);
        else
            peer.run (input.data(), output.data(), blockSize);

        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
        const auto end = Clock::now();

        const auto ourSeconds = std::chrono::duration<double> (middle - start).count();
        ours += ourSeconds;
        theirs += std::chrono::duration<double> (end - middle).count();
        state.SetIterationTime (ourSeconds);
    }

    const auto samples = (double) state.iterations() * blockSize;
    const auto nsPerSample = ours / samples * 1.0e9;
    const auto peerNsPerSample = theirs / samples * 1.0e9;

    state.counters["ns/sample/ch"] = nsPerSample;
    state.counters["peer_ns"] = peerNsPerSample;
    state.counters["ratio"] = nsPerSample / peerNsPerSample;
    state.counters["rt_x_stereo"] = 1.0e9 / (nsPerSample * 2.0 * rate);
    state.SetItemsProcessed ((int64_t) samples);
}

const bool registered = []
{
    for (auto rate : { 48000.0, 96000.0 })
        for (const auto& entry : modelEntries)
            for (auto slope : { 12.0f, 48.0f, 96.0f })
                for (auto sweeping : { false, true })
                {
                    const auto name = juce::String ("Filter/") + entry.name + "/slope" + juce::String ((int) slope) + "/"
                                      + juce::String ((int) (rate / 1000.0)) + "k/" + (sweeping ? "swept" : "static");

                    benchmark::RegisterBenchmark (name.toRawUTF8(), runFilterBenchmark, entry, slope, rate, sweeping)
                        ->UseManualTime()
                        ->Unit (benchmark::kMicrosecond)
                        ->MinTime (0.2);
                }

    return true;
}();
} // namespace
