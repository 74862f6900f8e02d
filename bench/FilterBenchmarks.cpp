#include <benchmark/benchmark.h>

#include "../tests/dsp/filters/FilterTestHarness.h"

#include <juce_dsp/juce_dsp.h>

#include <chrono>

// Each filter model per sample and channel, with the knobs at rest and with the cutoff
// moving every sample, beside a peer run on the same input in the same iteration: a cascade
// of JUCE's StateVariableTPTFilter with as many stages (slope / 12, the unified model's stage
// count, or two per stage for the mirror models), or JUCE's LadderFilter for the ladders.
// "ratio" is ours over the peer's time, so it compares the cost per stage or per filter.

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int blockSize = 4096;

enum class Peer
{
    stages, // slope / 12 TPT stages (the unified model: its stage count)
    mirrorPairs, // sixteen TPT stages: the mirror models run two filters in each of eight stages
    ladder // JUCE's four-pole ladder (LPF24), one channel
};

struct ModelEntry
{
    int topology;
    const char* name;
    Peer peer = Peer::stages;
};

constexpr ModelEntry modelEntries[] { { 13, "Clean(Linear)" }, { 0, "CleanSVF" }, { 3, "Unified" }, { 18, "Morph" } };

// The saturating, mirror and ladder models at 48 kHz: "ratio" is per stage (Analog, Warm),
// per filter (the mirrors) or against the peer ladder.
constexpr ModelEntry saturatedEntries[] { { 1, "Analog" }, { 2, "Warm" } };
constexpr ModelEntry mirrorEntries[] { { 16, "Mirror", Peer::mirrorPairs }, { 17, "SkewedMirror", Peer::mirrorPairs } };
constexpr ModelEntry ladderEntries[] { { 11, "VintageLadder", Peer::ladder }, { 12, "FatLadder", Peer::ladder } };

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

/** The peer of the ladder models: JUCE's ladder low-pass, 24 dB, on one channel. */
struct PeerLadder
{
    explicit PeerLadder (double rate)
    {
        ladder.prepare ({ rate, (juce::uint32) blockSize, 1 });
        ladder.setMode (juce::dsp::LadderFilterMode::LPF24);
        ladder.setCutoffFrequencyHz (1000.0f);
        ladder.setResonance (0.3f);
        ladder.setDrive (1.0f);
    }

    void run (const float* input, float* output, int numSamples) noexcept
    {
        std::copy (input, input + numSamples, output);
        float* channels[] { output };
        juce::dsp::AudioBlock<float> block (channels, 1, (size_t) numSamples);
        ladder.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    void runSweeping (const float* cutoffs, const float* input, float* output, int numSamples) noexcept
    {
        // The ladder smooths its cutoff per sample itself: one new target per 32 samples.
        for (int start = 0; start < numSamples; start += 32)
        {
            ladder.setCutoffFrequencyHz (cutoffs[start]);
            run (input + start, output + start, juce::jmin (32, numSamples - start));
        }
    }

    juce::dsp::LadderFilter<float> ladder;
};

void runFilterBenchmark (benchmark::State& state, ModelEntry entry, float slope, double rate, bool sweeping)
{
    const filter_test::FilterSettings settings { FilterMode::lowPass, 1000.0f, entry.peer == Peer::ladder ? 3.0f : 0.707f, 0.0f, slope };
    auto model = filter_test::makeModel (entry.topology, rate, settings);
    // The unified model takes its fourth knob as a stage count (at most eight);
    // the others run slope / 12 stages.
    const int peerStages = entry.peer == Peer::mirrorPairs ? 16 : entry.topology == 3 ? juce::jlimit (1, 8, (int) slope) : (int) (slope / 12.0f);
    PeerCascade peer (rate, entry.peer == Peer::ladder ? 0 : peerStages);
    PeerLadder peerLadder (rate);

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

        if (entry.peer == Peer::ladder)
        {
            if (sweeping)
                peerLadder.runSweeping (cutoffs.data(), input.data(), output.data(), blockSize);
            else
                peerLadder.run (input.data(), output.data(), blockSize);
        }
        else if (sweeping)
        {
            peer.runSweeping (cutoffs.data(), input.data(), output.data(), blockSize);
        }
        else
        {
            peer.run (input.data(), output.data(), blockSize);
        }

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

    const auto add = [] (const ModelEntry& entry, std::initializer_list<float> slopes)
    {
        for (auto slope : slopes)
            for (auto sweeping : { false, true })
            {
                const auto name = juce::String ("Filter/") + entry.name + "/slope" + juce::String ((int) slope) + "/48k/" + (sweeping ? "swept" : "static");
                benchmark::RegisterBenchmark (name.toRawUTF8(), runFilterBenchmark, entry, slope, 48000.0, sweeping)
                    ->UseManualTime()
                    ->Unit (benchmark::kMicrosecond)
                    ->MinTime (0.2);
            }
    };

    for (const auto& entry : saturatedEntries)
        add (entry, { 12.0f, 48.0f, 96.0f });

    for (const auto& entry : mirrorEntries)
        add (entry, { 12.0f, 96.0f }); // all eight stages run whatever the slope

    for (const auto& entry : ladderEntries)
        add (entry, { 48.0f }); // four poles, as the peer

    return true;
}();
} // namespace
