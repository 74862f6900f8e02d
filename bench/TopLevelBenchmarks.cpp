#include "BlockBenchSupport.h"
#include "ControlPointBenchSupport.h"

#include "toplevel/BrindlexProcessor.h"
#include "base/LevelMetering.h"
#include "effects/EffectFactory.h"
#include "effects/utility/GainProcessor.h"
#include "hosting/EffectsHost.h"
#include "hosting/PluginEffect.h"

// The product's top-level processor as a host runs it (48 kHz stereo, 2x inside):
// the base pipeline, the slot chain and the XY morph with all eight control points
// on and "Engage" up. The chain's four slots are empty or each hold the gain
// effect, so the Controls drive real slot parameters; the pad is still or moved by
// the host before every block, as automation does.

namespace
{
using namespace block_bench;

constexpr double rate = 48000.0;

std::unique_ptr<BrindlexProcessor> makeProcessor (int block, bool gainSlots)
{
    auto p = std::make_unique<BrindlexProcessor>();
    p->setUsesDefaultPreset (false);
    p->setEffectsHostMode (true);
    // The settings job reads the pad's last position from the shared settings: it must
    // be done before the pad is set below, or it may land in the middle of the run.
    p->waitForLoader (5000);

    if (gainSlots)
        if (auto* chain = p->getEffectsHost())
            for (int s = 0; s < chain->getNumSlots(); ++s)
                if (auto* effect = chain->getEffect (s))
                    effect->setNativeInstance (createInternalPlugin (GainProcessor::effectTypeId));

    p->rebindControls();

    spreadControlPointsAlongX (*p);

    p->setPlayConfigDetails (2, 2, rate, block);
    p->prepareToPlay (rate, block);
    p->getParam (BrindlexProcessor::engageIndex)->setUnnormalisedValue (1.0f);

    // The pad in the middle, wherever an earlier benchmark in this process left it: X and Y
    // are kept in the per-installation settings, which every new processor reads.
    for (auto index : { BrindlexProcessor::xIndex, BrindlexProcessor::yIndex })
    {
        auto* axis = p->getParam (index);
        axis->setValue (axis->getDefaultValue());
    }

    return p;
}

void BM_TopLevel (benchmark::State& state, int block, bool gainSlots, bool moving)
{
    useTemporaryDataFolders();
    const juce::ScopedNoDenormals noDenormals;

    auto processor = makeProcessor (block, gainSlots);
    auto& x = *processor->getParam (BrindlexProcessor::xIndex);
    juce::MidiBuffer midi;
    TestSignal signal (rate);
    BlockSet blocks (block);
    double phase = 0.0, seconds = 0.0;

    auto work = [&] (juce::AudioBuffer<float>& b)
    {
        if (moving)
        {
            phase += 0.01;
            x.setValue (0.5f + 0.45f * (float) std::sin (phase));
        }

        processor->processBlock (b, midi);
    };

    // Past the strips' ramps, the load fade and the first-use work of the chain.
    for (int i = 0; i < (int) (0.3 * rate) / block + 1; ++i)
    {
        blocks.refill (signal);
        blocks.time (work);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    for (auto _ : state)
    {
        blocks.refill (signal);
        const auto t = blocks.time (work);
        seconds += t;
        state.SetIterationTime (t);

        // The Controls' change messages are delivered between batches, untimed, as the UI would take them.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    reportPerSample (state, seconds, (double) state.iterations() * blocks.numBlocks() * block, rate);
    state.counters["factor"] = processor->getBlockProcedure().getOversamplingFactor();
}

/** What one built-in effect slot adds: the top-level processor with a gain effect in
    every slot beside the same with empty slots, timed in the same iterations on equal
    blocks; "slot_ns" is the difference per slot and host sample. */
void BM_SlotOverhead (benchmark::State& state, int block)
{
    useTemporaryDataFolders();
    const juce::ScopedNoDenormals noDenormals;

    auto withGains = makeProcessor (block, true);
    auto empty = makeProcessor (block, false);
    const int slots = withGains->getExistingEffectsHost()->getNumSlots();
    juce::MidiBuffer midi;
    TestSignal gainSignal (rate), emptySignal (rate);
    BlockSet gainBlocks (block), emptyBlocks (block);
    double gainSeconds = 0.0, emptySeconds = 0.0;

    auto runGains = [&] (juce::AudioBuffer<float>& b) { withGains->processBlock (b, midi); };
    auto runEmpty = [&] (juce::AudioBuffer<float>& b) { empty->processBlock (b, midi); };

    for (int i = 0; i < (int) (0.3 * rate) / block + 1; ++i)
    {
        gainBlocks.refill (gainSignal);
        gainBlocks.time (runGains);
        emptyBlocks.refill (emptySignal);
        emptyBlocks.time (runEmpty);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    bool gainsFirst = true;

    for (auto _ : state)
    {
        gainBlocks.refill (gainSignal);
        emptyBlocks.refill (emptySignal);

        // The batch that runs first after the message loop's wait finds caches that other
        // work on the machine may have taken meanwhile: each configuration goes first in
        // turn, so that cost falls on both alike and leaves their difference.
        double t = 0.0;

        if (gainsFirst)
        {
            t = gainBlocks.time (runGains);
            emptySeconds += emptyBlocks.time (runEmpty);
        }
        else
        {
            emptySeconds += emptyBlocks.time (runEmpty);
            t = gainBlocks.time (runGains);
        }

        gainsFirst = ! gainsFirst;
        gainSeconds += t;
        state.SetIterationTime (t);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    const auto samples = (double) state.iterations() * gainBlocks.numBlocks() * block;
    reportPerSample (state, gainSeconds, samples, rate);
    state.counters["empty_ns_per_sample"] = emptySeconds * 1.0e9 / samples;
    state.counters["slot_ns"] = (gainSeconds - emptySeconds) * 1.0e9 / samples / slots;
}

const bool registered = []
{
    for (auto block : { 64, 512 })
        benchmark::RegisterBenchmark (("TopLevel/slotOverhead/48.0k/block:" + juce::String (block)).toRawUTF8(), BM_SlotOverhead, block)
            ->UseManualTime()
            ->Unit (benchmark::kMicrosecond)
            ->MinTime (0.3);

    // With a meter open somewhere in the process: every strip's level windows run.
    benchmark::RegisterBenchmark ("TopLevel/slotOverhead/meterOpen/48.0k/block:64",
                                  [] (benchmark::State& state)
                                  {
                                      const LevelMetering::Reader meter;
                                      BM_SlotOverhead (state, 64);
                                  })
        ->UseManualTime()
        ->Unit (benchmark::kMicrosecond)
        ->MinTime (0.3);

    for (auto gainSlots : { false, true })
        for (auto moving : { false, true })
            for (auto block : { 64, 512 })
                benchmark::RegisterBenchmark ((juce::String ("TopLevel/") + (gainSlots ? "gainSlots" : "emptySlots") + "/"
                                               + (moving ? "padMoving" : "padStill") + "/48.0k/block:" + juce::String (block))
                                                  .toRawUTF8(),
                                              BM_TopLevel, block, gainSlots, moving)
                    ->UseManualTime()
                    ->Unit (benchmark::kMicrosecond)
                    ->MinTime (0.2);

    return true;
}();
} // namespace
