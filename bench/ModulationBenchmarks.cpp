#include "BlockBenchSupport.h"

#include "base/DeferredRelease.h"
#include "processor/InternalPlugin.h"
#include "modulation/AutoMod.h"

// Modulation as a slot module runs it: 16 modulators with fixed outputs, each
// linked to 4 of 16 parameters (64 links), 48 kHz stereo, 512-sample blocks.
// The processor's whole block is timed beside, in the same iterations, the same
// processor without modulators (the difference is what modulation costs) and the
// two modulation steps of the block procedure called alone on a third one.

namespace
{
using namespace block_bench;

constexpr double moduleRate = 48000.0;
constexpr int moduleBlockSize = 512;
constexpr int numParams = 16;
constexpr int numModulators = 16;
constexpr int linksPerModulator = 4;
constexpr int numLinks = numModulators * linksPerModulator;

/** A modulator kind whose output is a fixed value, standing in for the real kinds. */
class FixedMod : public AutoMod
{
public:
    FixedMod (float v, int code) : value (v) { typeCode = code; }

    void process (ModState::Ptr state) override
    {
        state->output.resize (state->blockLength);
        juce::FloatVectorOperations::fill (state->output.getRawDataPointer(), value, state->blockLength);
        pushDisplayValue (*state);
    }

    const float value;
};

/** A slot module with 16 parameters whose modulator kinds are fixed-output modulators. */
class ModulatedModule : public InternalPlugin
{
public:
    explicit ModulatedModule (bool withModulators) : InternalPlugin (stereoInOut())
    {
        for (int i = 0; i < numParams; ++i)
            addParam (std::make_unique<MidiParam> ("P" + juce::String (i), juce::NormalisableRange<float> (0.0f, 1.0f)))
                .setValueInternal (0.3f);

        registerParameters();
        setSlotModule (true);
        prepareToPlay (moduleRate, moduleBlockSize);

        if (! withModulators)
        {
            setNumModulators (0);
            return;
        }

        // The kinds in turn: LFO, envelope follower, ADSR, step sequencer, curve.
        constexpr int codes[] { AutoMod::lfoType, AutoMod::envelopeFollowerType, AutoMod::adsrType,
                                AutoMod::stepSequencerType, AutoMod::curveType };
        setNumModulators (numModulators);

        for (int i = 0; i < numModulators; ++i)
            setModulatorType (i, codes[i % (int) std::size (codes)]);

        // Modulator i drives parameters i, i+4, i+8, i+12 (mod 16): 4 links into every parameter.
        const auto modulators = getModulators();

        for (int i = 0; i < numModulators; ++i)
            for (int k = 0; k < linksPerModulator; ++k)
                modulators[i]->addLink (getParam ((i + 4 * k) % numParams), 0.1f);
    }

    const juce::String getName() const override { return "ModulatedModule"; }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

protected:
    AutoMod::Ptr makeModulator (int code) override
    {
        if (code == AutoMod::plainType)
            return new AutoMod();

        if (code >= 1 && code <= 6 && code != AutoMod::metaType)
            return new FixedMod (0.25f + 0.125f * (float) (code % 4), code);

        return nullptr;
    }
};

int countLinks (InternalPlugin& p)
{
    int links = 0;

    for (auto* m : p.getModulators())
        links += m->getNumLinks();

    return links;
}

void settle (InternalPlugin& p)
{
    TestSignal signal (moduleRate);
    juce::AudioBuffer<float> b (2, moduleBlockSize);
    juce::MidiBuffer midi;

    for (int i = 0; i < 40; ++i)
    {
        signal.fill (b);
        p.processBlock (b, midi);
    }
}

//==============================================================================
void BM_Modulation (benchmark::State& state)
{
    useTemporaryDataFolders();
    const juce::ScopedNoDenormals noDenormals;

    ModulatedModule modulated (true), direct (true), plain (false);

    for (auto* p : { &modulated, &direct })
    {
        if (p->getModulators().size() != numModulators || countLinks (*p) != numLinks)
        {
            state.SkipWithError ("unexpected modulator set-up");
            return;
        }
    }

    for (auto* p : { &modulated, &direct, &plain })
        settle (*p);

    // Every parameter gets 4 links of depth 0.1 from outputs between 0.25 and 0.625.
    if (plain.getModulators().size() != 0 || modulated.getParam (0)->getModulatedValue() <= 0.3f + 1.0e-3f)
    {
        state.SkipWithError ("the links did not move their targets");
        return;
    }

    TestSignal modulatedSignal (moduleRate), directSignal (moduleRate), plainSignal (moduleRate);
    BlockSet modulatedBlocks (moduleBlockSize), directBlocks (moduleBlockSize), plainBlocks (moduleBlockSize);
    juce::MidiBuffer midi;
    double modulatedSeconds = 0.0, directSeconds = 0.0, plainSeconds = 0.0;

    for (auto _ : state)
    {
        modulatedBlocks.refill (modulatedSignal);
        directBlocks.refill (directSignal);
        plainBlocks.refill (plainSignal);

        const auto t = modulatedBlocks.time ([&] (auto& b) { modulated.processBlock (b, midi); });
        modulatedSeconds += t;
        state.SetIterationTime (t);

        plainSeconds += plainBlocks.time ([&] (auto& b) { plain.processBlock (b, midi); });

        directSeconds += directBlocks.time ([&] (auto& b)
        {
            direct.runModulators (b, midi);
            direct.applyModulationToParameters();
        });
    }

    const auto blocks = (double) state.iterations() * modulatedBlocks.numBlocks();
    const auto perBlock = [blocks] (double seconds) { return seconds * 1.0e9 / blocks; };
    const auto difference = perBlock (modulatedSeconds) - perBlock (plainSeconds);

    reportPerSample (state, modulatedSeconds, blocks * moduleBlockSize, moduleRate);
    state.counters["ns_per_block"] = perBlock (modulatedSeconds);
    state.counters["no_mod_ns_per_block"] = perBlock (plainSeconds);
    state.counters["mod_ns_per_block"] = difference;
    state.counters["mod_ns_per_link"] = difference / numLinks;
    state.counters["direct_ns_per_block"] = perBlock (directSeconds);
    state.counters["direct_ns_per_link"] = perBlock (directSeconds) / numLinks;

    DeferredRelease::collect();
}

BENCHMARK (BM_Modulation)->Name ("Modulation/16mods_64links/48.0k/block:512")->UseManualTime()->Unit (benchmark::kMicrosecond)->MinTime (0.5);
} // namespace
