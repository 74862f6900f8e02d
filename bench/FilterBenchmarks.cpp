#include <benchmark/benchmark.h>

#include "../tests/dsp/filters/FilterTestHarness.h"
#include "BlockBenchSupport.h"
#include "dsp/filters/CreativeFilter.h"

#include <juce_dsp/juce_dsp.h>


// Each filter model at 48 kHz (and 96 kHz for the earlier ones), stereo as the holder runs
// it: a left and a right model, sample by sample in turn, with the knobs at rest or the
// cutoff moving every sample (handed to the models in runs, as the holder hands them). Beside it, on the same signal in the same iterations, a stereo
// peer: a cascade of JUCE's StateVariableTPTFilter with as many stages (slope / 12, the
// unified model's stage count, or two per stage for the mirror models), or JUCE's
// LadderFilter (LPF24) for the ladders. Times are the thread's CPU time per stereo sample;
// "ratio_to_peer" is ours over the peer's, so it compares the cost per stage or per filter.

namespace
{
constexpr int blockSize = 512;

enum class Peer
{
    stages, // slope / 12 TPT stages (the unified model: its stage count)
    mirrorPairs, // sixteen TPT stages: the mirror models run two filters in each of eight stages
    ladder, // JUCE's four-pole ladder (LPF24)
    formantBands, // four TPT stages: the formant model runs four band-passes
    comb, // JUCE's Lagrange delay line and a second-order IIR filter in a feedback loop
    iirSections, // slope / 12 sections of JUCE's IIR filter (the biquad model)
    fixedStages // ModelEntry::peerStages TPT stages whatever the slope
};

struct ModelEntry
{
    int topology;
    const char* name;
    Peer peer = Peer::stages;
    int peerStages = 0; // for Peer::fixedStages
};

constexpr ModelEntry modelEntries[] { { 13, "Clean(Linear)" }, { 0, "CleanSVF" }, { 3, "Unified" }, { 18, "Morph" } };

// The saturating, mirror and ladder models: "ratio" is per stage (Analog, Warm), per filter
// (the mirrors) or against the peer ladder.
constexpr ModelEntry saturatedEntries[] { { 1, "Analog" }, { 2, "Warm" } };
constexpr ModelEntry mirrorEntries[] { { 16, "Mirror", Peer::mirrorPairs }, { 17, "SkewedMirror", Peer::mirrorPairs } };
constexpr ModelEntry ladderEntries[] { { 11, "VintageLadder", Peer::ladder }, { 12, "FatLadder", Peer::ladder } };

// The comb models against a delay line with a filter in its loop; Formant per band and
// Metamorph per stage against the TPT peer.
constexpr ModelEntry combEntries[] { { 9, "CombResonator", Peer::comb }, { 10, "AdvancedComb", Peer::comb } };
constexpr ModelEntry formantEntry { 15, "Formant", Peer::formantBands };
constexpr ModelEntry metamorphEntry { 14, "Metamorph" };

// Sallen-Key and Korg35 against one TPT stage, Harmonic per state-variable filter (four),
// Oberheim against an eight-stage TPT cascade, the biquad against as many IIR sections.
constexpr ModelEntry circuitEntries[] { { 7, "SallenKey", Peer::fixedStages, 1 }, { 5, "Korg35", Peer::fixedStages, 1 }, { 8, "MultiPeak", Peer::fixedStages, 4 } };
constexpr ModelEntry oberheimEntry { 4, "Oberheim", Peer::fixedStages, 8 };
constexpr ModelEntry biquadEntry { 6, "Biquad", Peer::iirSections };

/** The peer: stereo low-pass stages of JUCE's TPT state-variable filter in series. */
struct PeerCascade
{
    PeerCascade (double rate, int numStages)
        : stages ((size_t) numStages)
    {
        for (auto& stage : stages)
        {
            stage.prepare ({ rate, (juce::uint32) blockSize, 2 });
            stage.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
            stage.setCutoffFrequency (1000.0f);
            stage.setResonance (0.70710678f);
        }
    }

    float processSample (int channel, float x) noexcept
    {
        for (auto& stage : stages)
            x = stage.processSample (channel, x);

        return x;
    }

    void run (juce::AudioBuffer<float>& buffer) noexcept
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            left[i] = processSample (0, left[i]);
            right[i] = processSample (1, right[i]);
        }
    }

    void runSweeping (const float* cutoffs, juce::AudioBuffer<float>& buffer) noexcept
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            for (auto& stage : stages)
                stage.setCutoffFrequency (cutoffs[i]);

            left[i] = processSample (0, left[i]);
            right[i] = processSample (1, right[i]);
        }
    }

    std::vector<juce::dsp::StateVariableTPTFilter<float>> stages;
};

/** The peer of the ladder models: JUCE's ladder low-pass, 24 dB, stereo. */
struct PeerLadder
{
    explicit PeerLadder (double rate)
    {
        ladder.prepare ({ rate, (juce::uint32) blockSize, 2 });
        ladder.setMode (juce::dsp::LadderFilterMode::LPF24);
        ladder.setCutoffFrequencyHz (1000.0f);
        ladder.setResonance (0.3f);
        ladder.setDrive (1.0f);
    }

    void run (juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept
    {
        juce::dsp::AudioBlock<float> block (buffer);
        auto part = block.getSubBlock ((size_t) start, (size_t) numSamples);
        ladder.process (juce::dsp::ProcessContextReplacing<float> (part));
    }

    void runSweeping (const float* cutoffs, juce::AudioBuffer<float>& buffer) noexcept
    {
        // The ladder smooths its cutoff per sample itself: one new target per 32 samples.
        for (int start = 0; start < buffer.getNumSamples(); start += 32)
        {
            ladder.setCutoffFrequencyHz (cutoffs[start]);
            run (buffer, start, juce::jmin (32, buffer.getNumSamples() - start));
        }
    }

    juce::dsp::LadderFilter<float> ladder;
};

/** The comb models' peer: per channel, JUCE's Lagrange delay line of one pitch period fed back
    through JUCE's IIR filter (a 20 Hz high-pass), stereo. */
struct PeerComb
{
    explicit PeerComb (double rate)
    {
        delayLine.prepare ({ rate, (juce::uint32) blockSize, 2 });
        delayLine.setMaximumDelayInSamples ((int) rate);

        for (auto& f : filters)
        {
            f.coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass (rate, 20.0f);
            f.reset();
        }

        delay = (float) rate / 440.0f;
    }

    float processSample (int channel, float x) noexcept
    {
        const auto b = filters[(size_t) channel].processSample (delayLine.popSample (channel, delay, true));
        delayLine.pushSample (channel, x + 0.5f * b);
        return b;
    }

    void run (juce::AudioBuffer<float>& buffer) noexcept
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            left[i] = processSample (0, left[i]);
            right[i] = processSample (1, right[i]);
        }
    }

    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> delayLine;
    std::array<juce::dsp::IIR::Filter<float>, 2> filters;
    float delay = 100.0f;
};

/** The biquad's peer: stereo low-pass sections of JUCE's IIR filter in series, sharing one design. */
struct PeerIirCascade
{
    PeerIirCascade (double rate, int numSections)
        : sampleRate (rate),
          coefficients (new juce::dsp::IIR::Coefficients<float> (juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (rate, 1000.0f, 0.70710678f))),
          sections ((size_t) (2 * numSections))
    {
        for (auto& section : sections)
        {
            section.coefficients = coefficients;
            section.reset();
        }
    }

    float processSample (int channel, float x) noexcept
    {
        for (size_t i = (size_t) channel; i < sections.size(); i += 2)
            x = sections[i].processSample (x);

        return x;
    }

    void run (juce::AudioBuffer<float>& buffer) noexcept
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            left[i] = processSample (0, left[i]);
            right[i] = processSample (1, right[i]);
        }
    }

    void runSweeping (const float* cutoffs, juce::AudioBuffer<float>& buffer) noexcept
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            *coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (sampleRate, cutoffs[i], 0.70710678f);
            left[i] = processSample (0, left[i]);
            right[i] = processSample (1, right[i]);
        }
    }

    double sampleRate;
    juce::dsp::IIR::Coefficients<float>::Ptr coefficients;
    std::vector<juce::dsp::IIR::Filter<float>> sections;
};

void runFilterBenchmark (benchmark::State& state, ModelEntry entry, float slope, double rate, bool sweeping)
{
    const filter_test::FilterSettings settings { FilterMode::lowPass, 1000.0f, entry.peer == Peer::ladder ? 3.0f : 0.707f, 0.0f, slope };
    auto left = filter_test::makeModel (entry.topology, rate, settings, 0.0f);
    auto right = filter_test::makeModel (entry.topology, rate, settings, 1.0f);
    // The unified model takes its fourth knob as a stage count (at most eight);
    // the others run slope / 12 stages.
    const int peerStages = entry.peer == Peer::fixedStages ? entry.peerStages
                           : entry.peer == Peer::iirSections ? 0
                           : entry.peer == Peer::mirrorPairs ? 16 : entry.topology == 3 ? juce::jlimit (1, 8, (int) slope) : (int) (slope / 12.0f);
    PeerCascade peer (rate, entry.peer == Peer::ladder || entry.peer == Peer::comb ? 0 : entry.peer == Peer::formantBands ? 4 : peerStages);
    PeerLadder peerLadder (rate);
    PeerComb peerComb (rate);
    PeerIirCascade peerIir (rate, entry.peer == Peer::iirSections ? (int) (slope / 12.0f) : 0);
    const auto cutoffs = filter_test::makeCutoffSweep (blockSize);

    const auto ours = [&] (juce::AudioBuffer<float>& buffer)
    {
        if (sweeping)
            filter_test::runModelsSweeping (*left, *right, settings, cutoffs.data(), buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getNumSamples());
        else
            filter_test::runModels (*left, *right, buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getNumSamples());
    };

    const auto theirs = [&] (juce::AudioBuffer<float>& buffer)
    {
        if (entry.peer == Peer::comb)
        {
            // The comb's pitch is no cutoff: the sweep moves the loop filter or the pitch,
            // which the peer's fixed loop does not model.
            peerComb.run (buffer);
        }
        else if (entry.peer == Peer::ladder)
        {
            if (sweeping)
                peerLadder.runSweeping (cutoffs.data(), buffer);
            else
                peerLadder.run (buffer, 0, buffer.getNumSamples());
        }
        else if (entry.peer == Peer::iirSections)
        {
            if (sweeping)
                peerIir.runSweeping (cutoffs.data(), buffer);
            else
                peerIir.run (buffer);
        }
        else if (sweeping)
        {
            peer.runSweeping (cutoffs.data(), buffer);
        }
        else
        {
            peer.run (buffer);
        }
    };

    block_bench::timeBesidePeer (state, blockSize, rate, ours, theirs, "peer");
}

/** Switching the holder into a model: setTopology() off the audio thread (it builds and
    prepares the new pair, and frees pairs the audio thread has finished with), then the
    first block, which takes the pair and crossfades from the old one over 10 ms (480
    samples, so within that block); beside it a block of the settled new model. */
void runSwitchBenchmark (benchmark::State& state, ModelEntry entry)
{
    constexpr double rate = 48000.0;
    CreativeFilter filter;
    filter.prepare ({ rate, (juce::uint32) blockSize, 2 });
    filter.setCutoff (1000.0f);
    filter.setResonance (0.707f);
    filter.setOrder (50.0f);
    block_bench::TestSignal signal (rate);
    juce::AudioBuffer<float> buffer (2, blockSize);
    double switchSeconds = 0.0, fadeSeconds = 0.0, settledSeconds = 0.0;

    auto processBlock = [&]
    {
        signal.fill (buffer);
        juce::dsp::AudioBlock<float> block (buffer);
        const auto start = block_bench::threadSeconds();
        filter.process (juce::dsp::ProcessContextReplacing<float> (block));
        benchmark::ClobberMemory();
        return block_bench::threadSeconds() - start;
    };

    for (auto _ : state)
    {
        filter.setTopology (defaultFilterTopology); // away again, untimed
        processBlock();
        processBlock();

        const auto start = block_bench::threadSeconds();
        filter.setTopology (entry.topology);
        const auto switching = block_bench::threadSeconds() - start;
        const auto fading = processBlock();
        settledSeconds += processBlock();
        switchSeconds += switching;
        fadeSeconds += fading;
        state.SetIterationTime (switching + fading);
    }

    const auto n = (double) state.iterations();

    if (n > 0.0)
    {
        state.counters["setTopology_us"] = switchSeconds * 1.0e6 / n;
        state.counters["fade_block_ns_per_sample"] = fadeSeconds * 1.0e9 / (n * blockSize);
        state.counters["settled_block_ns_per_sample"] = settledSeconds * 1.0e9 / (n * blockSize);
        state.counters["fade_over_settled"] = fadeSeconds / settledSeconds;
    }
}

/** The holder at its default model on silence and on sound in the same iterations: a
    block of silence should cost no more than a block of sound. Reports silence's time
    per sample and "silence_over_sound". */
void runSilenceBenchmark (benchmark::State& state, int topology, float slope, bool inSeries)
{
    constexpr double rate = 48000.0;
    constexpr int numFilters = 4; // a short chain, as an equaliser's bands run
    std::array<CreativeFilter, numFilters> filters;
    std::array<CreativeFilter*, numFilters> chain {};

    for (int i = 0; i < numFilters; ++i)
    {
        auto& f = filters[(size_t) i];
        f.prepare ({ rate, (juce::uint32) blockSize, 2 });
        f.setTopology (topology);
        f.setCutoff (500.0f * (float) (i + 1));
        f.setResonance (0.707f);
        f.setOrder (slope);
        chain[(size_t) i] = &f;
    }

    auto run = [&] (juce::AudioBuffer<float>& b)
    {
        if (inSeries)
        {
            CreativeFilter::processInSeries (chain.data(), numFilters, b.getWritePointer (0), b.getWritePointer (1), b.getNumSamples());
            return;
        }

        juce::dsp::AudioBlock<float> block (b);

        for (auto& f : filters)
            f.process (juce::dsp::ProcessContextReplacing<float> (block));
    };

    block_bench::TestSignal signal (rate);
    block_bench::BlockSet silent (blockSize), sounding (blockSize);

    for (int i = 0; i < 20; ++i) // past the knobs' smoothing
    {
        silent.refill (signal, 0.0f);
        silent.time (run);
    }

    double silentSeconds = 0.0, soundSeconds = 0.0;

    for (auto _ : state)
    {
        silent.refill (signal, 0.0f);
        sounding.refill (signal, 1.0f);
        const auto a = silent.time (run);
        soundSeconds += sounding.time (run);
        silentSeconds += a;
        state.SetIterationTime (a);
    }

    const auto samples = (double) state.iterations() * silent.numBlocks() * blockSize;
    block_bench::reportPerSample (state, silentSeconds, samples, rate);
    state.counters["sound_ns_per_sample"] = soundSeconds * 1.0e9 / samples;
    state.counters["silence_over_sound"] = silentSeconds / soundSeconds;
}

const bool registered = []
{
    for (auto slope : { 12.0f, 24.0f, 96.0f })
        for (auto inSeries : { false, true })
        {
            const auto name = juce::String ("FilterSilence/default/slope") + juce::String ((int) slope) + (inSeries ? "/series" : "/each");
            benchmark::RegisterBenchmark (name.toRawUTF8(), runSilenceBenchmark, defaultFilterTopology, slope, inSeries)
                ->UseManualTime()
                ->Unit (benchmark::kMicrosecond)
                ->MinTime (0.2);
        }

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

    // The fourth knob is the combs' brightness or tuning and the formants' vowel.
    for (const auto& entry : combEntries)
        add (entry, { 50.0f });

    add (formantEntry, { 12.0f, 54.0f });
    add (metamorphEntry, { 12.0f, 48.0f, 96.0f });

    for (const auto& entry : circuitEntries)
        add (entry, { 12.0f });

    add (oberheimEntry, { 12.0f, 96.0f });
    add (biquadEntry, { 12.0f, 48.0f, 96.0f });

    // The switch into every model but the default one, which the switch leaves from.
    const ModelEntry switchEntries[] { modelEntries[1], modelEntries[2], modelEntries[3], saturatedEntries[0], saturatedEntries[1],
                                       mirrorEntries[0], mirrorEntries[1], ladderEntries[0], ladderEntries[1], combEntries[0],
                                       combEntries[1], formantEntry, metamorphEntry, circuitEntries[0], circuitEntries[1],
                                       circuitEntries[2], oberheimEntry, biquadEntry };

    for (const auto& entry : switchEntries)
        benchmark::RegisterBenchmark ((juce::String ("FilterSwitch/") + entry.name).toRawUTF8(), runSwitchBenchmark, entry)
            ->UseManualTime()
            ->Unit (benchmark::kMicrosecond)
            ->MinTime (0.2);

    // The costliest of them, at 96 kHz: its share of the block deadline.
    benchmark::RegisterBenchmark ("Filter/Oberheim/slope96/96k/static", runFilterBenchmark, oberheimEntry, 96.0f, 96000.0, false)
        ->UseManualTime()
        ->Unit (benchmark::kMicrosecond)
        ->MinTime (0.2);

    return true;
}();
} // namespace
