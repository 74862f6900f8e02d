// A 12-slot chain against the same plug-ins run one after another straight
// through JUCE's host: what the chain itself costs per sample. And one built-in
// effect alone in a one-slot chain beside the same effect at the same values run
// directly, as a plain processor and as a slot module: what a slot adds for that
// effect ("slot_ns" and "slot_ns_over_module", ns a host sample).

#include "EffectBenchSupport.h"

#include "effects/EffectFactory.h"
#include "effects/drive/OverdriveProcessor.h"
#include "effects/dynamics/CompressorProcessor.h"
#include "effects/filter/SweepwellProcessor.h"
#include "effects/space/ReverbProcessor.h"
#include "effects/time/DelayProcessor.h"
#include "effects/utility/GainProcessor.h"
#include "parameters/MySharedData.h"
#include "hosting/EffectsHost.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

namespace
{
using effect_bench::pumpUntil;
using effect_bench::vst2Description;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numSlots = 12;

juce::PluginDescription gainDescription()
{
    for (const auto& d : getSharedData()->knownPlugins.getTypes())
        if (d.category == "Native" && d.uniqueId == 43)
            return d;

    return {};
}

void fillNoise (juce::AudioBuffer<float>& b, juce::Random& r)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, r.nextFloat() * 0.2f - 0.1f);
}

/** Times one block of noise through process per iteration and reports per sample. */
void timeBlocks (benchmark::State& state, const std::function<void (juce::AudioBuffer<float>&, juce::MidiBuffer&)>& process)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1);
    double totalNs = 0.0;
    int64_t blocks = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        fillNoise (buffer, random);
        state.ResumeTiming();

        const auto start = juce::Time::getHighResolutionTicks();
        process (buffer, midi);
        totalNs += juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1.0e9;
        ++blocks;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const double nsPerSample = totalNs / (double) juce::jmax<int64_t> (1, blocks) / blockSize;
    state.counters["ns_per_sample"] = nsPerSample;
    state.counters["realtime_x"] = (1.0e9 / sampleRate) / nsPerSample;
}

/** Runs a chain of 12 slots holding the given plug-in. */
void runChain (benchmark::State& state, const juce::PluginDescription& description)
{
    if (description.name.isEmpty())
    {
        state.SkipWithError ("plug-in not found (scripts/setup installs Debian's VST2 plug-ins)");
        return;
    }

    EffectsHost chain (nullptr);

    while (chain.getNumSlots() < numSlots)
        chain.addSlot();

    for (int i = 0; i < numSlots; ++i)
        chain.loadIntoFreeSlot (description);

    pumpUntil ([&]
    {
        for (int i = 0; i < numSlots; ++i)
            if (auto slot = chain.getSlot (i); slot == nullptr || ! slot->hasPluginLoaded())
                return false;

        return true;
    });

    chain.prepareToPlay (sampleRate, blockSize);
    timeBlocks (state, [&] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        chain.updateParams (midi);
        chain.processBlock (buffer, midi);
    });
}

/** Runs the same 12 plug-ins directly, one after another, as the floor. */
void runDirect (benchmark::State& state, const std::function<std::unique_ptr<juce::AudioProcessor>()>& make)
{
    std::vector<std::unique_ptr<juce::AudioProcessor>> plugins;

    for (int i = 0; i < numSlots; ++i)
    {
        auto p = make();

        if (p == nullptr)
        {
            state.SkipWithError ("plug-in not available");
            return;
        }

        p->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        p->prepareToPlay (sampleRate, blockSize);
        plugins.push_back (std::move (p));
    }

    timeBlocks (state, [&] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        for (auto& p : plugins)
            p->processBlock (buffer, midi);
    });
}

/** A 12-slot chain of a plug-in beside the same 12 plug-ins run directly, timed in the
    same iterations on the same noise: "ratio_to_direct" is what the chain costs on top. */
void runChainBesideDirect (benchmark::State& state, const juce::PluginDescription& description,
                           const std::function<std::unique_ptr<juce::AudioProcessor>()>& make)
{
    if (description.name.isEmpty())
    {
        state.SkipWithError ("plug-in not found (scripts/setup installs Debian's VST2 plug-ins)");
        return;
    }

    EffectsHost chain (nullptr);

    while (chain.getNumSlots() < numSlots)
        chain.addSlot();

    for (int i = 0; i < numSlots; ++i)
        chain.loadIntoFreeSlot (description);

    pumpUntil ([&]
    {
        for (int i = 0; i < numSlots; ++i)
            if (auto slot = chain.getSlot (i); slot == nullptr || ! slot->hasPluginLoaded())
                return false;

        return true;
    });

    chain.prepareToPlay (sampleRate, blockSize);
    std::vector<std::unique_ptr<juce::AudioProcessor>> plugins;

    for (int i = 0; i < numSlots; ++i)
    {
        auto p = make();

        if (p == nullptr)
        {
            state.SkipWithError ("plug-in not available");
            return;
        }

        p->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        p->prepareToPlay (sampleRate, blockSize);
        plugins.push_back (std::move (p));
    }

    constexpr int blocksPerRun = 16;
    std::vector<juce::AudioBuffer<float>> chainBuffers, directBuffers;

    for (int b = 0; b < blocksPerRun; ++b)
    {
        chainBuffers.emplace_back (2, blockSize);
        directBuffers.emplace_back (2, blockSize);
    }

    juce::MidiBuffer midi;
    juce::Random random (1);
    double chainNs = 0.0, directNs = 0.0;

    // Blocks of fresh noise, filled first and then timed as one batch in the thread's
    // own CPU time, so other work on a busy machine is not counted.
    auto timeBlocks = [&] (std::vector<juce::AudioBuffer<float>>& buffers, auto&& process)
    {
        for (auto& buffer : buffers)
            fillNoise (buffer, random);

        const auto start = block_bench::threadSeconds();

        for (auto& buffer : buffers)
            process (buffer);

        const auto ns = (block_bench::threadSeconds() - start) * 1.0e9;
        benchmark::DoNotOptimize (buffers.back().getReadPointer (0));
        return ns;
    };

    auto runChain = [&] (juce::AudioBuffer<float>& b)
    {
        chain.updateParams (midi);
        chain.processBlock (b, midi);
    };

    auto runDirectly = [&] (juce::AudioBuffer<float>& b)
    {
        for (auto& p : plugins)
            p->processBlock (b, midi);
    };

    // BRINDLEX_BENCH_HALF=chain or =direct runs one half alone, for a profiler to see it apart.
    const juce::String half (std::getenv ("BRINDLEX_BENCH_HALF"));
    const bool withChain = half != "direct", withDirect = half != "chain";

    // Past the slots' and processors' fade-ins.
    for (int i = 0; i < 10; ++i)
    {
        if (withChain)
            timeBlocks (chainBuffers, runChain);

        if (withDirect)
            timeBlocks (directBuffers, runDirectly);
    }

    for (auto _ : state)
    {
        const auto t = withChain ? timeBlocks (chainBuffers, runChain) : 0.0;
        const auto d = withDirect ? timeBlocks (directBuffers, runDirectly) : 0.0;
        chainNs += t;
        directNs += d;
        state.SetIterationTime ((withChain ? t : d) * 1.0e-9);
    }

    const double samples = (double) state.iterations() * blocksPerRun * blockSize;
    state.counters["ns_per_sample"] = chainNs / samples;
    state.counters["direct_ns_per_sample"] = directNs / samples;
    state.counters["ratio_to_direct"] = chainNs / directNs;
}

const juce::String eqPath ("/usr/lib/vst/3BandEQ-vst.so");

void BM_ChainOfGainEffects (benchmark::State& state) { runChain (state, gainDescription()); }
void BM_DirectGainEffects (benchmark::State& state)
{
    runDirect (state, [] { return std::unique_ptr<juce::AudioProcessor> (createInternalPlugin (43).release()); });
}

void BM_ChainOfVst2Plugins (benchmark::State& state) { runChain (state, vst2Description (eqPath)); }
void BM_DirectVst2Plugins (benchmark::State& state)
{
    runDirect (state, []
    {
        juce::AudioPluginFormatManager formats;
        formats.addFormat (new juce::VSTPluginFormat());
        juce::String error;
        const auto d = vst2Description (eqPath);
        return std::unique_ptr<juce::AudioProcessor> (formats.createPluginInstance (d, sampleRate, blockSize, error).release());
    });
}
std::unique_ptr<juce::AudioProcessor> makeGainEffect()
{
    return std::unique_ptr<juce::AudioProcessor> (createInternalPlugin (43).release());
}

std::unique_ptr<juce::AudioProcessor> makeEq()
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VSTPluginFormat());
    juce::String error;
    const auto d = vst2Description (eqPath);
    return std::unique_ptr<juce::AudioProcessor> (formats.createPluginInstance (d, sampleRate, blockSize, error).release());
}

/** One built-in effect in a one-slot chain beside the same effect made directly and given
    the slot's values, run as a plain processor ("direct") and as a slot runs its module, its
    own modulators included ("module"), all on the same blocks in the same iterations. */
void runOneSlotBesideDirect (benchmark::State& state, int effectTypeId)
{
    effect_bench::useBenchTransport (sampleRate);
    effect_bench::ChainedPlugin chained;

    if (! chained.load (effect_bench::builtInDescription (effectTypeId)))
    {
        state.SkipWithError ("the effect did not load into the slot");
        return;
    }

    auto* module = dynamic_cast<InternalPlugin*> (chained.instance());
    auto direct = createInternalPlugin (effectTypeId), asModule = createInternalPlugin (effectTypeId);

    if (module == nullptr || direct == nullptr || asModule == nullptr)
    {
        state.SkipWithError ("no built-in effect of this type");
        return;
    }

    pumpUntil ([&] { return ! module->isBusy(); }, 3000);
    asModule->setSlotModule (true);

    for (auto* p : { direct.get(), asModule.get() })
    {
        p->setUsesDefaultPreset (false);
        effect_bench::prepareAndSettle (*p, sampleRate, blockSize);

        for (int i = 0; i < juce::jmin (module->getNumParams(), p->getNumParams()); ++i)
            p->getParam (i)->setValueInternal (module->getParam (i)->getValue(), false);
    }

    juce::MidiBuffer midi;
    const effect_bench::BlockWork inSlot = [&] (juce::AudioBuffer<float>& b) { chained.process (b); };
    const effect_bench::BlockWork directly = [&] (juce::AudioBuffer<float>& b) { direct->processBlock (b, midi); };
    const effect_bench::BlockWork asSlotModule = [&] (juce::AudioBuffer<float>& b) { asModule->processBlock (b, midi); };

    // Past the fades and ramps of all three.
    block_bench::TestSignal warm (sampleRate);
    juce::AudioBuffer<float> b (2, blockSize);

    for (int i = 0; i < (int) (0.3 * sampleRate) / blockSize + 1; ++i)
    {
        for (const auto* work : { &inSlot, &directly, &asSlotModule })
        {
            warm.fill (b);
            (*work) (b);
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    effect_bench::timeEffect (state, inSlot, directly, "direct", asSlotModule, "module");
    state.counters["slot_ns"] = state.counters["ns_per_sample"].value - state.counters["direct_ns_per_sample"].value;
    state.counters["slot_ns_over_module"] = state.counters["ns_per_sample"].value - state.counters["module_ns_per_sample"].value;
}

/** A set count of iterations (BRINDLEX_BENCH_ITERATIONS) instead of a time, so that two
    runs under an instruction counter differ by a known number of blocks. */
benchmark::internal::Benchmark* timedOrCounted (benchmark::internal::Benchmark* b)
{
    b->UseManualTime()->Unit (benchmark::kMicrosecond);

    if (const int count = juce::String (std::getenv ("BRINDLEX_BENCH_ITERATIONS")).getIntValue(); count > 0)
        return b->Iterations (count);

    return b->MinTime (0.3);
}

const bool registered = []
{
    timedOrCounted (benchmark::RegisterBenchmark ("Chain/gainEffects/besideDirect/48.0k/block:512",
                                                  [] (benchmark::State& state) { runChainBesideDirect (state, gainDescription(), makeGainEffect); }));
    timedOrCounted (benchmark::RegisterBenchmark ("Chain/vst2_3BandEQ/besideDirect/48.0k/block:512",
                                                  [] (benchmark::State& state) { runChainBesideDirect (state, vst2Description (eqPath), makeEq); }));

    const std::pair<const char*, int> oneSlotEffects[] { { "Delay", DelayProcessor::effectTypeId },
                                                         { "Sweepwell", SweepwellProcessor::effectTypeId },
                                                         { "Fuzzwhorl", OverdriveProcessor::effectTypeId },
                                                         { "Reverb", ReverbProcessor::effectTypeId },
                                                         { "Compressor", CompressorProcessor::effectTypeId },
                                                         { "Gain", GainProcessor::effectTypeId } };

    for (const auto& [name, id] : oneSlotEffects)
        timedOrCounted (benchmark::RegisterBenchmark ((juce::String ("Chain/oneSlot/") + name + "/besideDirect/48.0k/block:512").toRawUTF8(),
                                                      [id = id] (benchmark::State& state) { runOneSlotBesideDirect (state, id); }));

    return true;
}();
} // namespace

BENCHMARK (BM_ChainOfGainEffects)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_DirectGainEffects)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ChainOfVst2Plugins)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_DirectVst2Plugins)->Unit (benchmark::kMicrosecond);
