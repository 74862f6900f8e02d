/*
 * Runs processors over generated signals and holds the results against a stored recording. cases()
 * lists the combinations; for each one run() builds a Rig, sets the shared sample rate, makes the
 * signal and passes both to runInBlocks(), whose callback applies the rig's parameter changes as
 * their positions come up. The test gives the same table, caseName and run to the recording step
 * and to the comparison, so both render a case in the same way.
 */
#include "toplevel/BrindlexProcessor.h"
#include "effects/EffectFactory.h"
#include "effects/utility/GainProcessor.h"
#include "hosting/EffectsHost.h"
#include "hosting/PluginEffect.h"
#include "support/RecordedOutputs.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>
#include "support/MessageLoop.h"

namespace output_reference_tests
{
// Whole processors' outputs for a table of signals, rates and block sizes, held
// against outputs recorded from an earlier build: work on the block procedure
// (vector operations, skipped ramps, in-place paths) must not change what a host
// hears by more than rounding. BRINDLEX_RECORD_OUTPUTS=<file> writes a new record
// (only when a change of sound is intended).

namespace
{
constexpr int signalLength = 2048;
constexpr double preRollSeconds = 0.6; // past the fade-ins of new instances, strips and slots; not recorded
constexpr float tolerance = 1.0e-6f;

enum class Kind { gainEffect, emptyTopLevel, topLevelWithGains };
enum class Signal { sine, noise, impulses, hot };

struct Case
{
    Kind kind;
    Signal signal;
    double rate;
    std::vector<int> blockSizes; // cycled through, as hosts may vary them
};

// There is no default branch, so a compiler that checks switches over enums can point out a Kind
// added without a name. The final return covers values outside the enum.
const char* kindName (Kind k)
{
    switch (k)
    {
        case Kind::gainEffect:        return "gain effect";
        case Kind::emptyTopLevel:     return "empty top-level";
        case Kind::topLevelWithGains: return "top-level with gains";
    }
    return "";
}

const char* signalName (Signal s)
{
    switch (s)
    {
        case Signal::sine:     return "sine";
        case Signal::noise:    return "noise";
        case Signal::impulses: return "impulses";
        case Signal::hot:      return "hot";
    }
    return "";
}

// Block sizes are part of the name, so cases that differ only in them stay distinct: { 512, 17,
// 256, 1, 100 } ends in "blocks 512/17/256/1/100".
juce::String caseName (const Case& c)
{
    juce::StringArray sizes;
    for (auto b : c.blockSizes)
        sizes.add (juce::String (b));

    return juce::String (kindName (c.kind)) + ", " + signalName (c.signal) + ", " + juce::String (c.rate)
         + " Hz, blocks " + sizes.joinIntoString ("/");
}

// Each kind gets 4 signals at 48 kHz, 3 more rates, 3 fixed block sizes and 1 changing sequence:
// 11 cases, so 33 for the three kinds. Rates and sizes are varied separately, not crossed, which
// keeps the table short.
std::vector<Case> cases()
{
    std::vector<Case> table;

    for (auto kind : { Kind::gainEffect, Kind::emptyTopLevel, Kind::topLevelWithGains })
    {
        for (auto signal : { Signal::sine, Signal::noise, Signal::impulses, Signal::hot })
            table.push_back ({ kind, signal, 48000.0, { 512 } });

        for (auto rate : { 44100.0, 88200.0, 96000.0 })
            table.push_back ({ kind, Signal::noise, rate, { 333 } });

        for (auto block : { 1, 64, 500 })
            table.push_back ({ kind, Signal::sine, 44100.0, { block } });

        table.push_back ({ kind, Signal::noise, 44100.0, { 512, 17, 256, 1, 100 } });
    }

    return table;
}

// At 48 kHz this gives 28800 samples ahead of the 2048 that are compared.
int preRollLength (double rate) { return (int) (preRollSeconds * rate); }

juce::AudioBuffer<float> makeSignal (Signal s, double rate)
{
    const int preRoll = preRollLength (rate);
    juce::AudioBuffer<float> b (2, preRoll + signalLength);
    b.clear();
    // The fixed seed makes the noise repeatable. Both channels draw from this one generator in
    // turn, left first, so changing the order or number of draws changes the signal.
    juce::Random random (1234);

    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const double t = (double) i / rate;

        switch (s)
        {
            case Signal::sine:
                b.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * t));
                b.setSample (1, i, 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 660.0 * t));
                break;
            case Signal::noise:
                b.setSample (0, i, random.nextFloat() - 0.5f);
                b.setSample (1, i, 0.5f * (random.nextFloat() - 0.5f));
                break;
            case Signal::impulses:
                // Impulses are used at 48 kHz only, where the recorded stretch starts at sample
                // 28800, which is 800 past a multiple of 1400. It therefore holds right-channel
                // impulses at offsets 200 and 1600 and a left-channel one at 700.
                if (i % 1400 == 100) b.setSample (0, i, 1.0f);
                if (i % 1400 == 1000) b.setSample (1, i, -1.0f);
                break;
            case Signal::hot:
                b.setSample (0, i, 2.0f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * t));
                b.setSample (1, i, -1.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 330.0 * t));
                break;
        }
    }

    return b;
}

/** Puts the process-wide rate back after a case. */
struct ScopedSharedRate
{
    ScopedSharedRate (MySharedData& d, double rate) : data (d), old (data.deviceSetup.sampleRate)
    {
        data.deviceSetup.sampleRate = rate;
    }
    ~ScopedSharedRate() { data.deviceSetup.sampleRate = old; }

    // Must stay declared before old: members are initialised in declaration order, and old is read
    // through this reference.
    MySharedData& data;
    double old;
};

/** A processor of a case, prepared, and what changes during the run (at a sample position). */
struct Rig
{
    std::unique_ptr<InternalPlugin> processor;
    // Positions count from the end of the pre-roll and must be in ascending order, because run()
    // stops at the first change that is not yet due. The functions hold raw pointers into the
    // processor, so they may be called only while it lives.
    std::vector<std::pair<int, std::function<void()>>> automation;
};

Rig makeRig (Kind kind, double rate, int maxBlock)
{
    Rig rig;

    if (kind == Kind::gainEffect)
    {
        auto gain = std::make_unique<GainProcessor>();
        auto* g = gain.get();
        g->getGainParam().setUnnormalisedValue (-6.0f);
        g->setPlayConfigDetails (2, 2, rate, maxBlock);
        g->prepareToPlay (rate, maxBlock);
        rig.automation.push_back ({ 700, [g] { g->getGainParam().setUnnormalisedValue (3.0f); } });
        rig.automation.push_back ({ 1400, [g] { g->getMixParam().setUnnormalisedValue (60.0f); } });
        rig.processor = std::move (gain);
        return rig;
    }

    auto top = std::make_unique<BrindlexProcessor>();
    auto* p = top.get();
    p->setUsesDefaultPreset (false);
    p->setEffectsHostMode (true);
    // The wait comes before the settings below, since a load finishing later could overwrite them.
    p->waitForLoader (testing_support::patientWaitMs); // the settings load sets "Engage", "X" and "Y"

    auto* chain = p->getExistingEffectsHost();

    if (kind == Kind::topLevelWithGains && chain != nullptr)
        for (int s = 0; s < chain->getNumSlots(); ++s)
            if (auto* effect = chain->getEffect (s))
                effect->setNativeInstance (createInternalPlugin (GainProcessor::effectTypeId));

    // The pad drives no Control here, so the slots play the gains set below.
    for (int j = 0; j < BrindlexProcessor::numControlPoints; ++j)
        p->getControlPoint (j).enabled = false;

    p->rebindControls();

    if (kind == Kind::topLevelWithGains && chain != nullptr)
    {
        const float slotGains[] = { -3.0f, 0.0f, 2.0f, -1.0f };

        // The limit of 4 keeps s inside slotGains. The cast gives null for a slot whose module is
        // not a GainProcessor, and that slot keeps its gain.
        for (int s = 0; s < juce::jmin (4, chain->getNumSlots()); ++s)
            if (auto* gain = dynamic_cast<GainProcessor*> (chain->getEffect (s)->getNativeModule()))
                gain->getGainParam().setUnnormalisedValue (slotGains[s]);

        chain->getEffect (2)->getMixParam().setUnnormalisedValue (50.0f);
    }

    p->setPlayConfigDetails (2, 2, rate, maxBlock);
    p->prepareToPlay (rate, maxBlock);
    p->getParam (BrindlexProcessor::engageIndex)->setUnnormalisedValue (1.0f);

    rig.automation.push_back ({ 600, [p] { p->getParam (BrindlexProcessor::makeupIndex)->setUnnormalisedValue (3.0f); } });

    // Added between the changes at 600 and 1300 so that the list stays in ascending order.
    if (kind == Kind::topLevelWithGains && chain != nullptr)
        rig.automation.push_back ({ 900, [chain] { chain->getEffect (1)->getEnabledParam().setUnnormalisedValue (0.0f); } });

    rig.automation.push_back ({ 1300, [p] { p->getParam (BrindlexProcessor::mixIndex)->setUnnormalisedValue (60.0f); } });
    rig.processor = std::move (top);
    return rig;
}

juce::AudioBuffer<float> run (const Case& c)
{
    const juce::ScopedNoDenormals noDenormals;
    const int maxBlock = *std::max_element (c.blockSizes.begin(), c.blockSizes.end());
    auto rig = makeRig (c.kind, c.rate, maxBlock);
    // Declared after rig and so destroyed before it: the old rate is put back while the processor
    // that handed out the shared data still exists.
    const ScopedSharedRate sharedRate (rig.processor->sharedState(), c.rate);

    auto signal = makeSignal (c.signal, c.rate);
    std::size_t nextChange = 0;
    const int preRoll = preRollLength (c.rate);

    return testing_support::runInBlocks (*rig.processor, signal, c.blockSizes, [&] (int start, int)
    {
        // A change is applied at the first block that starts at or after its position, so the
        // block sizes influence when it is heard. At 48 kHz the change at 700 is due at sample
        // 29500; a block starting at 29400 runs without it and the next one has it. The loop lets
        // several changes fall due together, as 600 and 900 can within a block of 512.
        while (nextChange < rig.automation.size() && rig.automation[nextChange].first + preRoll <= start)
            rig.automation[nextChange++].second();
    }, preRoll, signalLength);
}

juce::File referenceFile()
{
    return juce::File (BRINDLEX_TEST_DATA_DIR).getChildFile ("processor-outputs.bin");
}
} // namespace

TEST (OutputReference, ProcessorsSoundAsRecordedForEverySignalRateAndBlockSize)
{
    const testing_support::ScopedTempDataFolder dataFolder; // top-level processors keep settings
    const auto table = cases();

    // A recording run is reported as skipped because nothing was compared in it.
    if (testing_support::recordCasesIfAsked ("BRINDLEX_RECORD_OUTPUTS", table, caseName, run, false))
        GTEST_SKIP() << "recorded " << table.size() << " cases";

    testing_support::expectCasesMatchRecording (referenceFile(), table, caseName, run, tolerance, false, [] (const juce::AudioBuffer<float>&) {});
}

} // namespace output_reference_tests
