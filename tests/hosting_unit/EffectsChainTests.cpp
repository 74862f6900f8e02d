#include <gtest/gtest.h>

#include "ChainTestSupport.h"
#include "base/LevelMetering.h"

#include "effects/EffectFactory.h"
#include "effects/utility/GainProcessor.h"
#include "processor/InternalPlugin.h"
#include "effects/LinearResponseSupport.h"
#include "effects/eq/MultiBandEQProcessor.h"
#include "effects/spectral/RingModProcessor.h"
#include "effects/space/MirelockProcessor.h"
#include "processor/LoaderJobs.h"
#include "parameters/ParameterEdits.h"
#include "base/StopRequests.h"
#include "toplevel/BrindlexProcessor.h"
#include "support/LevelHistory.h"
#include "support/PassThroughProcessor.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace effects_chain_tests
{
using namespace chain_testing;

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

/** n samples of noise on two channels, louder on the left. */
void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random, int n)
{
    buffer.setSize (2, n, false, false, true);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * (c == 0 ? 0.5f : 0.1f));
}

class EffectsChainTest : public testing_support::TempDataFolderTest
{
protected:
    void SetUp() override { host = std::make_unique<EffectsHost> (nullptr); }

    void TearDown() override
    {
        host.reset();
        testing_support::runMessageLoopFor (20);
        DeferredRelease::collect();
    }

    /** Puts a counting instance into slot i (appending slots as needed) and returns it. */
    CountingInstance* adoptCounting (int slot, float value = 0.25f, int numParams = 0)
    {
        auto instance = std::make_unique<CountingInstance> (value, numParams);
        auto* raw = instance.get();
        host->getSlot (slot)->getEffect()->adoptInstance (std::move (instance), "counting" + juce::String (slot));
        host->getSlot (slot)->getEffect()->rebuildProxies();
        return raw;
    }

    /** Gain modules in the first three slots, the chain prepared. */
    void prepareThreeGainModules()
    {
        for (int i = 0; i < 3; ++i)
            host->getSlot (i)->getEffect()->setNativeInstance (createInternalPlugin (GainProcessor::effectTypeId));

        host->prepareToPlay (rate, blockSize);
    }

    /** Runs a block of constant input through the chain and returns it. */
    juce::AudioBuffer<float> runBlock (float input = 1.0f)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), input, blockSize);

        juce::MidiBuffer midi;
        host->processBlock (buffer, midi);
        return buffer;
    }

    std::unique_ptr<EffectsHost> host;
};

TEST_F (EffectsChainTest, SavedSlotCountIsClampedToOneToTwelve)
{
    const struct
    {
        const char* label;
        bool present;
        int value;
        int expected;
    } cases[] = {
        { "absent", false, 0, 1 },
        { "zero", true, 0, 1 },
        { "negative", true, -3, 1 },
        { "thirteen", true, 13, 12 },
        { "forty", true, 40, 12 },
    };

    for (const auto& c : cases)
    {
        EffectsHost chain (nullptr);
        juce::ValueTree session ("session");
        auto saved = session.getOrCreateChildWithName ("effectsChain", nullptr);

        if (c.present)
            saved.setProperty ("numOfEffects", c.value, nullptr);

        chain.loadState (session);
        EXPECT_EQ (chain.getNumSlots(), c.expected) << c.label;
    }
}

TEST_F (EffectsChainTest, ShorterSessionKeepsTheSlotsAndEmptiesTheRest)
{
    for (int i = 0; i < 6; ++i)
        adoptCounting (i);

    ASSERT_EQ (host->getNumSlots(), 6);

    juce::ValueTree session ("session");
    auto saved = session.getOrCreateChildWithName ("effectsChain", nullptr);
    saved.setProperty ("numOfEffects", 2, nullptr);
    juce::ValueTree effect0 ("effect0");
    effect0.setProperty ("pluginName", gainDescription().createIdentifierString(), nullptr);
    saved.appendChild (effect0, nullptr);

    host->loadState (session);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this]
                                                       { return host->getEffect (0)->isNative(); }));
    ASSERT_TRUE (testing_support::deliverPostedMessages());

    EXPECT_EQ (host->getNumSlots(), 6);
    EXPECT_EQ (host->getEffect (0)->getEffectName(), "Gain");

    for (int i = 1; i < 6; ++i)
        EXPECT_FALSE (host->getEffect (i)->hasInstance()) << "slot " << i;
}

TEST_F (EffectsChainTest, ASlotsSavedSettingsReachItsModuleWhileTheMessageThreadIsBeingRetired)
{
    // A session whose first slot holds Gain turned down.
    juce::ValueTree session ("session");
    {
        EffectsHost source (nullptr);
        auto slot = source.getSlot (0);
        slot->setDescription (gainDescription(), true);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return slot->hasPluginLoaded(); }));
        source.getEffect (0)->getNativeModule()->getParam (0)->setUnnormalisedValue (-12.0f);
        source.saveState (session);
    }

    // Inside a host, the plug-in's own message thread is stopped by setting its stop flag
    // while it may still be running our callbacks: they must finish their work. Here a
    // thread with that flag set serves as the message thread while the slot loads.
    auto* mm = juce::MessageManager::getInstance();
    host->loadState (session);

    struct RetiringMessageThread : juce::Thread
    {
        RetiringMessageThread (std::function<bool()> doneIn) : juce::Thread ("retiring message thread"), done (std::move (doneIn)) {}

        void run() override
        {
            signalThreadShouldExit();
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            askedToStop = currentThreadAskedToStop();
            const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) testing_support::patientWaitMs;

            while (! done() && juce::Time::getMillisecondCounter() < deadline)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

            // The module's own load job, started from here, finishes on its loader.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (testing_support::handOffWaitMs);
        }

        std::function<bool()> done;
        bool askedToStop = true;
    };

    auto gainOf = [] (InternalPlugin& module) { return module.getParam (0)->convertFrom0to1 (module.getParam (0)->getValue()); };
    auto loadedGain = [this, gainOf]
    {
        auto* module = host->getEffect (0)->getNativeModule();
        return module != nullptr && ! module->isLoadInProgress() && gainOf (*module) == -12.0f;
    };

    RetiringMessageThread messages (loadedGain);
    messages.startThread();
    messages.waitForThreadToExit (2 * testing_support::patientWaitMs);
    mm->setCurrentThreadAsMessageThread();

    EXPECT_FALSE (messages.askedToStop) << "the message thread is never a worker asked to stop";
    ASSERT_TRUE (host->getEffect (0)->isNative());
    EXPECT_FLOAT_EQ (gainOf (*host->getEffect (0)->getNativeModule()), -12.0f)
        << "the slot's saved settings were dropped";
}

TEST_F (EffectsChainTest, MasterMixAndEnableCrossfadeWetAndDry)
{
    auto* slot = adoptCounting (0, 0.25f);
    host->prepareToPlay (rate, blockSize);

    // 100 % wet once the ramps have settled.
    for (int i = 0; i < 10; ++i)
        runBlock();

    EXPECT_FLOAT_EQ (runBlock().getSample (0, 100), 0.25f);

    // 0 % gives the dry input.
    host->getMixParam().setUnnormalisedValue (0.0f);

    for (int i = 0; i < 10; ++i)
        runBlock();

    EXPECT_FLOAT_EQ (runBlock().getSample (1, 100), 1.0f);

    // Switching the chain off fades over floor (44100 × 0.05) = 2205 samples, then the slots stop.
    host->getMixParam().setUnnormalisedValue (100.0f);

    for (int i = 0; i < 10; ++i)
        runBlock();

    host->getEnableParam().setUnnormalisedValue (0.0f);
    const int before = slot->blocks.load();

    for (int b = 0; b < 5; ++b)
        EXPECT_LT (runBlock().getSample (0, 0), 0.999f) << "block " << b << " should still carry some wet signal";

    EXPECT_EQ (slot->blocks.load() - before, 5);

    const auto after = runBlock();
    EXPECT_FLOAT_EQ (after.getSample (0, 0), 1.0f);
    EXPECT_FLOAT_EQ (after.getSample (1, blockSize - 1), 1.0f);
    EXPECT_EQ (slot->blocks.load() - before, 5) << "slots must not run once the chain has faded out";
}

TEST_F (EffectsChainTest, AMixMovedWhileNothingIsLoadedHasSettledWhenASlotLoads)
{
    // The mix goes to 0 % while no slot holds a plug-in, for blocks long past its 2205-sample
    // ramp; a plug-in that outputs 0.25 on an input of 1 loaded then is not heard at all.
    host->prepareToPlay (rate, blockSize);
    host->getMixParam().setUnnormalisedValue (0.0f);

    for (int i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ (runBlock().getSample (0, blockSize - 1), 1.0f) << "nothing loaded leaves the input";

    auto* slot = adoptCounting (0, 0.25f);
    const int before = slot->blocks.load();
    const auto first = runBlock();
    EXPECT_EQ (slot->blocks.load() - before, 1) << "the loaded slot runs";

    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < blockSize; ++k)
            ASSERT_EQ (first.getSample (c, k), 1.0f) << "channel " << c << ", sample " << k;
}

TEST_F (EffectsChainTest, AFullyWetChainWithNothingLoadedHearsASlotInTheBlockItLoads)
{
    // Fully wet and settled, an empty chain passes its blocks by; each step below loads or
    // unloads one slot between blocks. A loaded slot runs, and starts to be heard as its own
    // mix fades in, in the very next block; an unloaded one is gone from that block on.
    host->prepareToPlay (rate, blockSize);

    for (int i = 0; i < 10; ++i)
        ASSERT_FLOAT_EQ (runBlock().getSample (0, 0), 1.0f);

    const struct
    {
        const char* label;
        int slot;
        bool load;
        float value;   // what a loaded slot's instance outputs
        float settled; // every sample once the slots' mixes have settled, on an input of 1
        int loaded;
    } steps[] = {
        { "load slot 0", 0, true, 0.25f, 0.25f, 1 },
        { "unload slot 0", 0, false, 0.0f, 1.0f, 0 },
        { "load slot 2, appending slots", 2, true, 0.5f, 0.5f, 1 },
        { "load slot 3 after it", 3, true, 0.125f, 0.125f, 2 },
        { "unload slot 3", 3, false, 0.0f, 0.5f, 1 },
        { "unload slot 2", 2, false, 0.0f, 1.0f, 0 },
        { "load slot 0 again", 0, true, 0.25f, 0.25f, 1 },
    };

    auto expectEverySample = [] (const juce::AudioBuffer<float>& block, float expected, const juce::String& what)
    {
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < blockSize; ++k)
                ASSERT_FLOAT_EQ (block.getSample (c, k), expected) << what << ", channel " << c << ", sample " << k;
    };

    float previous = 1.0f;

    for (const auto& step : steps)
    {
        if (step.load)
        {
            auto* instance = adoptCounting (step.slot, step.value);
            host->getEffect (step.slot)->getEnabledParam().setUnnormalisedValue (1.0f); // unloading switched it off
            const int before = instance->blocks.load();
            const auto first = runBlock();
            EXPECT_EQ (instance->blocks.load() - before, 1) << step.label << ": the slot runs in its first block";
            EXPECT_LT (first.getSample (0, blockSize - 1), previous) << step.label << ": and is heard in it";
        }
        else
        {
            host->getEffect (step.slot)->releaseInstance();
            expectEverySample (runBlock(), step.settled, juce::String (step.label) + ", first block");
        }

        for (int i = 0; i < 20; ++i)
            runBlock();

        expectEverySample (runBlock(), step.settled, step.label);
        EXPECT_EQ (host->getLoadedSlotCount()->load(), step.loaded) << step.label;
        previous = step.settled;
    }

    // A loaded slot taken out of the chain is counted out with it.
    while (host->getNumSlots() > 1)
        ASSERT_TRUE (host->removeLastSlot());

    adoptCounting (1, 0.25f);
    ASSERT_EQ (host->getLoadedSlotCount()->load(), 2);
    ASSERT_TRUE (host->removeLastSlot());
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    DeferredRelease::collect();
    EXPECT_EQ (host->getLoadedSlotCount()->load(), 1);
}

TEST_F (EffectsChainTest, SlotMixSetsTheOutputAndTheSlotStripOnlyItsMeters)
{
    const LevelMetering::Reader meter;
    // A plug-in that outputs 0.25 on an input of 1: the slot's output follows its mix
    // alone, while its strip's volume shows in its meters and level queue only.
    const struct { float mix; float volumeDb; } table[] = { { 100.0f, 0.0f }, { 100.0f, -12.0f }, { 50.0f, 0.0f }, { 50.0f, -12.0f } };

    for (const auto& c : table)
    {
        SCOPED_TRACE (juce::String (c.mix) + " % at " + juce::String (c.volumeDb) + " dB");
        SetUp();
        adoptCounting (0, 0.25f);
        auto* effect = host->getSlot (0)->getEffect();
        effect->getMixParam().setUnnormalisedValue (c.mix);
        effect->strip.getVolume().setUnnormalisedValue (c.volumeDb);
        host->prepareToPlay (rate, blockSize);

        for (int i = 0; i < 30; ++i)
            runBlock();

        const auto out = runBlock();
        const float wet = c.mix / 100.0f;
        EXPECT_FLOAT_EQ (out.getSample (0, 0), wet * 0.25f + (1.0f - wet));
        EXPECT_FLOAT_EQ (out.getSample (1, blockSize - 1), wet * 0.25f + (1.0f - wet));
        EXPECT_NEAR (effect->strip.getRmsLevel (0), 0.25f * juce::Decibels::decibelsToGain (c.volumeDb), 1.0e-5f);

        auto queue = effect->strip.getLeftQueue();
        std::vector<float> queued ((size_t) queue->getNumReady());
        queue->read (queued.data(), (int) queued.size());
        ASSERT_FALSE (queued.empty());
        EXPECT_NEAR (queued.back(), 0.25f * juce::Decibels::decibelsToGain (c.volumeDb), 1.0e-6f);
        TearDown();
    }
}

namespace
{
/** A plug-in that gives its input back a reported number of samples late. */
class LatentInstance : public CountingInstance
{
public:
    explicit LatentInstance (int samples) : delay (samples) { setLatencySamples (samples); }

    using CountingInstance::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
        {
            float* x = buffer.getWritePointer (c);
            float* line = history.getWritePointer (c);
            int p = position;

            for (int k = 0; k < buffer.getNumSamples(); ++k)
            {
                std::swap (x[k], line[p]);
                p = (p + 1) % delay;
            }

            if (c + 1 == juce::jmin (2, buffer.getNumChannels()))
                position = p;
        }
    }

private:
    const int delay;
    juce::AudioBuffer<float> history { 2, delay };
    int position = 0;
};
} // namespace

TEST_F (EffectsChainTest, AtPartialMixTheDrySideWaitsForThePluginsLatency)
{
    // Mixed half and half with an undelayed dry side, a click would come out twice
    // (a comb filter); lined up, it comes out once, whole, after the latency.
    constexpr int latency = 300;
    host->getSlot (0)->getEffect()->adoptInstance (std::make_unique<LatentInstance> (latency), "latent");
    host->getSlot (0)->getEffect()->rebuildProxies();
    auto* effect = host->getSlot (0)->getEffect();
    effect->getMixParam().setUnnormalisedValue (50.0f);
    host->prepareToPlay (rate, blockSize);

    for (int i = 0; i < 30; ++i)
        runBlock (0.0f);

    juce::AudioBuffer<float> out (2, 4 * blockSize);
    out.clear();
    out.setSample (0, 10, 1.0f);
    out.setSample (1, 10, 1.0f);
    juce::MidiBuffer midi;

    for (int start = 0; start < out.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> piece (out.getArrayOfWritePointers(), 2, start, blockSize);
        host->processBlock (piece, midi);
    }

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_NEAR (out.getSample (c, 10 + latency), 1.0f, 1.0e-6f);
        EXPECT_NEAR (out.getSample (c, 10), 0.0f, 1.0e-6f) << "no early half of the click";
        EXPECT_NEAR (out.getMagnitude (c, 0, out.getNumSamples()), 1.0f, 1.0e-6f);
    }
}

TEST_F (EffectsChainTest, TheDrySideKeptWhileFullyWetLinesUpWhenTheMixComesDownBeforeTheWetEmerges)
{
    // Fully wet, the block passes through the plug-in alone while its dry side is kept (here
    // across the end of the dry history's ring); clicks that entered then come out whole once
    // the mix has come down, the dry half lined up with the wet one.
    constexpr int latency = 700;
    host->getSlot (0)->getEffect()->adoptInstance (std::make_unique<LatentInstance> (latency), "latent");
    host->getSlot (0)->getEffect()->rebuildProxies();
    auto* effect = host->getSlot (0)->getEffect();
    host->prepareToPlay (rate, blockSize);

    // 43 blocks leave the ring's write position 34 samples before its end (0.5 s at 44.1 kHz).
    for (int i = 0; i < 43; ++i)
        runBlock (0.0f);

    juce::AudioBuffer<float> out (2, 4 * blockSize);
    out.clear();

    for (const int at : { 10, 100 })
        for (int c = 0; c < 2; ++c)
            out.setSample (c, at, 1.0f);

    juce::MidiBuffer midi;

    for (int start = 0; start < out.getNumSamples(); start += blockSize)
    {
        if (start == blockSize)
            effect->getMixParam().setUnnormalisedValue (50.0f);

        juce::AudioBuffer<float> piece (out.getArrayOfWritePointers(), 2, start, blockSize);
        host->processBlock (piece, midi);
    }

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_NEAR (out.getSample (c, 10 + latency), 1.0f, 1.0e-6f);
        EXPECT_NEAR (out.getSample (c, 100 + latency), 1.0f, 1.0e-6f);
        EXPECT_NEAR (out.getSample (c, 10), 0.0f, 1.0e-6f);
        EXPECT_NEAR (out.getMagnitude (c, 0, out.getNumSamples()), 1.0f, 1.0e-6f);
    }
}

TEST_F (EffectsChainTest, SlotMixOverTheCrossoverEqualiserWithNeutralBandsIsFlat)
{
    // The crossover tree turns the phase even with every band at 0 dB: a slot mixing it
    // with its plain input notched down to -25 dB near 500 Hz at half mix. The module
    // hands the slot its input turned alike.
    auto* effect = host->getEffect (0);
    effect->setNativeInstance (createInternalPlugin (MultiBandEQProcessor::effectTypeId));
    host->prepareToPlay (rate, blockSize);

    for (float mix : { 25.0f, 50.0f, 75.0f })
    {
        effect->getMixParam().setUnnormalisedValue (mix);
        juce::MidiBuffer midi;

        for (double f : { 60.0, 200.0, 500.0, 1265.0, 3000.0, 8000.0, 15000.0 })
            EXPECT_NEAR (effect_testing::steadyGainDb ([&] (juce::AudioBuffer<float>& b) { host->processBlock (b, midi); }, f, rate, blockSize), 0.0, 0.1)
                << "slot Mix " << mix << " % at " << f << " Hz";
    }
}

TEST_F (EffectsChainTest, SlotMetersEqualABruteForceWindowOfWhatItsStripTakesWhetherOrNotTheyReadTheModules)
{
    // A built-in gain module in the slot: while the slot is fully wet with its strip at
    // unity, its meters read the samples the module's output strip took; otherwise
    // their own. Either way they must show the last 100 ms of what the strip takes,
    // which its display queues also receive. While no meter is open nothing is measured;
    // opened again, the meters show silence for the time they sat out.
    std::optional<LevelMetering::Reader> meter;
    constexpr int maxBlock = 1024;
    auto* effect = host->getEffect (0);
    effect->setNativeInstance (createInternalPlugin (GainProcessor::effectTypeId));
    host->prepareToPlay (rate, maxBlock);
    const int length = (int) rate / 10;

    const struct
    {
        const char* what;
        int blocks;
        float mix, stripDb, moduleOutDb;
        bool enabled, newModule, following, metered = true;
    } steps[] = {
        { "fully wet at unity", 80, 100.0f, 0.0f, 0.0f, true, false, true },
        { "no meter open", 20, 100.0f, 0.0f, 0.0f, true, false, false, false },
        { "no meter open, strip turned down", 10, 100.0f, -6.0f, 0.0f, true, false, false, false },
        { "a meter open again", 80, 100.0f, 0.0f, 0.0f, true, false, true },
        { "strip turned down", 15, 100.0f, -6.0f, 0.0f, true, false, false },
        { "strip back at unity", 80, 100.0f, 0.0f, 0.0f, true, false, true },
        { "module's own output turned down", 20, 100.0f, 0.0f, -9.0f, true, false, true },
        { "half wet", 15, 50.0f, 0.0f, -9.0f, true, false, false },
        { "fully wet again", 40, 100.0f, 0.0f, -9.0f, true, false, true },
        { "module replaced", 40, 100.0f, 0.0f, 0.0f, true, true, true },
        { "slot disabled", 15, 100.0f, 0.0f, 0.0f, false, false, false },
        { "slot enabled", 40, 100.0f, 0.0f, 0.0f, true, false, true },
    };

    juce::Random random (21);
    std::array<testing_support::LevelHistory, 2> taken;
    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);

        if (step.newModule)
        {
            effect->setNativeInstance (createInternalPlugin (GainProcessor::effectTypeId));
            host->prepareToPlay (rate, maxBlock);
        }

        effect->getMixParam().setUnnormalisedValue (step.mix);
        effect->getEnabledParam().setUnnormalisedValue (step.enabled ? 1.0f : 0.0f);
        effect->strip.getVolume().setUnnormalisedValue (step.stripDb);
        effect->getNativeModule()->getOutputStrip().getVolume().setUnnormalisedValue (step.moduleOutDb);

        if (testing_support::openMeterIf (meter, step.metered))
            for (auto& h : taken)
                h.addSilence (length);

        for (int b = 0; b < step.blocks; ++b)
        {
            // Now and then longer than a level ring's slack.
            const int n = 1 + random.nextInt (b % 9 == 0 ? maxBlock : 300);
            fillNoise (buffer, random, n);
            host->processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
            {
                auto& h = taken[(size_t) c];
                h.take (c == 0 ? effect->strip.getLeftQueue() : effect->strip.getRightQueue());
                ASSERT_EQ (effect->strip.measuresLevels(), step.metered) << "block " << b;

                if (! step.metered)
                    continue;

                const auto rms = h.rms (length);
                const auto peak = h.peak (length);
                ASSERT_NEAR (effect->strip.getRmsLevel (c), rms, 1.0e-6 * rms) << "block " << b << " channel " << c;
                ASSERT_EQ (effect->strip.getPeakLevel (c), peak) << "block " << b << " channel " << c;
            }
        }

        if (step.metered)

        {

            EXPECT_EQ (effect->strip.isFollowingLevels(), step.following);

        }
    }
}

TEST_F (EffectsChainTest, ModuleInputMetersEqualABruteForceWindowOfWhatTheyTakeWhetherOrNotTheyReadTheModuleBefore)
{
    std::optional<LevelMetering::Reader> meter;
    // Three gain modules in a row. While the slot before is fully wet with its strip at
    // unity, a module's input meters read the samples the module before it took at its
    // output; otherwise their own. Either way they must show the last 100 ms of what their
    // strip takes, which its display queues also receive, through blocks now and then longer
    // than prepared (the modules take them in pieces) and than a level ring's slack (in each
    // step's first quarter, so that it ends in a long run). With no meter open nothing is
    // measured; opened again, the meters show silence for the time they sat out.
    constexpr int maxBlock = 2048;
    prepareThreeGainModules();
    const int length = (int) rate / 10;

    const struct
    {
        const char* what;
        int blocks;
        float firstMix, firstStripDb, firstOutDb, secondInDb;
        bool newFirst, emptyFirst;
        std::array<bool, 2> following; // the second and third modules' inputs, at the end
        bool metered = true;
    } steps[] = {
        { "fully wet at unity", 80, 100.0f, 0.0f, 0.0f, 0.0f, false, false, { true, true } },
        { "first slot half wet", 40, 50.0f, 0.0f, 0.0f, 0.0f, false, false, { false, true } },
        { "first slot fully wet again", 60, 100.0f, 0.0f, 0.0f, 0.0f, false, false, { true, true } },
        { "first slot's strip turned down", 40, 100.0f, -6.0f, 0.0f, 0.0f, false, false, { false, true } },
        { "first module's own output turned down", 60, 100.0f, 0.0f, -9.0f, 0.0f, false, false, { true, true } },
        { "second module's input turned down", 40, 100.0f, 0.0f, -9.0f, -3.0f, false, false, { false, true } },
        { "no meter open", 30, 100.0f, 0.0f, -9.0f, 0.0f, false, false, { false, false }, false },
        { "no meter open, first slot half wet", 20, 50.0f, 0.0f, 0.0f, 0.0f, false, false, { false, false }, false },
        { "a meter open again", 60, 100.0f, 0.0f, 0.0f, 0.0f, false, false, { true, true } },
        { "first module replaced", 60, 100.0f, 0.0f, 0.0f, 0.0f, true, false, { true, true } },
        { "first slot emptied", 40, 100.0f, 0.0f, 0.0f, 0.0f, false, true, { false, true } },
    };

    juce::Random random (23);
    std::array<std::array<testing_support::LevelHistory, 2>, 2> taken;
    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi;
    auto* first = host->getEffect (0);

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);

        if (step.newFirst || step.emptyFirst)
        {
            if (step.newFirst)
                first->setNativeInstance (createInternalPlugin (GainProcessor::effectTypeId));
            else
                first->releaseInstance();

            host->prepareToPlay (rate, blockSize);
        }

        if (auto* module = first->getNativeModule())
        {
            first->getMixParam().setUnnormalisedValue (step.firstMix);
            first->strip.getVolume().setUnnormalisedValue (step.firstStripDb);
            module->getOutputStrip().getVolume().setUnnormalisedValue (step.firstOutDb);
        }

        host->getEffect (1)->getNativeModule()->getInputStrip().getVolume().setUnnormalisedValue (step.secondInDb);

        if (testing_support::openMeterIf (meter, step.metered))
            for (auto& module : taken)
                for (auto& h : module)
                    h.addSilence (length);

        for (int b = 0; b < step.blocks; ++b)
        {
            // The first block of a step, the one the change meets, is the longest.
            const int n = b == 0 ? maxBlock : 1 + random.nextInt (b % 7 == 3 && b < step.blocks / 4 ? maxBlock : 400);
            fillNoise (buffer, random, n);
            host->processBlock (buffer, midi);

            for (int m = 0; m < 2; ++m)
            {
                auto& input = host->getEffect (m + 1)->getNativeModule()->getInputStrip();

                for (int c = 0; c < 2; ++c)
                {
                    auto& h = taken[(size_t) m][(size_t) c];
                    h.take (c == 0 ? input.getLeftQueue() : input.getRightQueue());
                    ASSERT_EQ (input.measuresLevels(), step.metered) << "block " << b << " module " << m + 1;

                    if (! step.metered)
                        continue;

                    const auto rms = h.rms (length);
                    ASSERT_NEAR (input.getRmsLevel (c), rms, 1.0e-6 * rms) << "block " << b << " module " << m + 1 << " channel " << c;
                    ASSERT_EQ (input.getPeakLevel (c), h.peak (length)) << "block " << b << " module " << m + 1 << " channel " << c;
                }
            }
        }

        for (int m = 0; m < 2 && step.metered; ++m)
            EXPECT_EQ (host->getEffect (m + 1)->getNativeModule()->getInputStrip().isFollowingLevels(), step.following[(size_t) m])
                << "module " << m + 1;
    }
}

TEST_F (EffectsChainTest, MetersOnModuleInputsAloneShowWhatTheyTakeAndLeaveTheStripsTheyFollowAndTheSlotsUnmeasured)
{
    // Three gain modules in a row, fully wet at unity, with meters on the second and third
    // modules' inputs. Those inputs follow the output strips of the modules before them,
    // which take no samples while nothing reads them: the inputs must then take their own.
    // With the first module's output and the strips of the first two slots read too (a
    // slot whose strip nothing reads runs its module alone, handing it nothing to follow),
    // the second module's input reads its samples there; with either let go, it takes its
    // own again. Either way each input, and the first slot's strip while read, shows the
    // last 100 ms of what it takes. Slots' strips that nothing reads measure nothing and
    // are left idle.
    constexpr int maxBlock = 2048;
    prepareThreeGainModules();
    const int length = (int) rate / 10;

    const struct
    {
        const char* what;
        int blocks;
        bool slotsRead, firstOutputRead;
        std::array<bool, 2> following; // the second and third modules' inputs, at the end
    } steps[] = {
        { "the inputs read alone", 80, false, false, { false, false } },
        { "the slots read, not the first module's output", 80, true, false, { false, false } },
        { "the first module's output read too", 80, true, true, { true, false } },
        { "the first module's output let go", 40, true, false, { false, false } },
        { "the first module's output read again", 80, true, true, { true, false } },
        { "the slots let go", 80, false, true, { false, false } },
    };

    ChannelStripParams* inputs[] = { &host->getEffect (1)->getNativeModule()->getInputStrip(),
                                     &host->getEffect (2)->getNativeModule()->getInputStrip() };
    auto& firstOutput = host->getEffect (0)->getNativeModule()->getOutputStrip();
    const LevelMetering::StripReader inputReaders[] = { inputs[0]->makeLevelReader(), inputs[1]->makeLevelReader() };
    LevelMetering::StripReader slotReaders[2], firstOutputReader;

    juce::Random random (29);
    std::array<std::array<testing_support::LevelHistory, 2>, 3> taken; // the inputs, then the first slot
    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi;
    auto& firstSlot = host->getEffect (0)->strip;

    auto checkLevels = [&] (ChannelStripParams& strip, std::array<testing_support::LevelHistory, 2>& histories)
    {
        for (int c = 0; c < 2; ++c)
        {
            auto& h = histories[(size_t) c];
            h.take (c == 0 ? strip.getLeftQueue() : strip.getRightQueue());
            const auto rms = h.rms (length);
            EXPECT_NEAR (strip.getRmsLevel (c), rms, 1.0e-6 * rms) << "channel " << c;
            EXPECT_EQ (strip.getPeakLevel (c), h.peak (length)) << "channel " << c;
        }
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);

        // What the slot's queues held from before, then the silence its meter rises from.
        if (step.slotsRead && ! slotReaders[0].isReading())
            for (int c = 0; c < 2; ++c)
            {
                taken[2][(size_t) c].take (c == 0 ? firstSlot.getLeftQueue() : firstSlot.getRightQueue());
                taken[2][(size_t) c].addSilence (length);
            }

        for (int s = 0; s < 2; ++s)
            slotReaders[s] = step.slotsRead ? host->getEffect (s)->strip.makeLevelReader() : LevelMetering::StripReader {};
        firstOutputReader = step.firstOutputRead ? firstOutput.makeLevelReader() : LevelMetering::StripReader {};

        for (int b = 0; b < step.blocks; ++b)
        {
            const int n = b == 0 ? maxBlock : 1 + random.nextInt (b % 7 == 3 && b < step.blocks / 4 ? maxBlock : 400);
            fillNoise (buffer, random, n);
            host->processBlock (buffer, midi);

            ASSERT_EQ (firstOutput.measuresLevels(), step.firstOutputRead) << "block " << b;

            for (int s = 0; s < 3; ++s)
                ASSERT_EQ (host->getEffect (s)->strip.measuresLevels(), s < 2 && step.slotsRead) << "block " << b << " slot " << s + 1;

            for (size_t m = 0; m < 2; ++m)
            {
                SCOPED_TRACE (testing::Message() << "block " << b << ", module " << m + 2);
                ASSERT_TRUE (inputs[m]->measuresLevels());
                checkLevels (*inputs[m], taken[m]);
            }

            if (step.slotsRead)
            {
                SCOPED_TRACE (testing::Message() << "block " << b << ", first slot");
                checkLevels (firstSlot, taken[2]);
            }

            if (HasFailure())
                return;
        }

        for (size_t m = 0; m < 2; ++m)
            EXPECT_EQ (inputs[m]->isFollowingLevels(), step.following[m]) << "module " << m + 2;

        for (int s = step.slotsRead ? 2 : 0; s < 3; ++s)
            EXPECT_TRUE (host->getEffect (s)->strip.isIdleAt (ParameterEdits::count())) << "slot " << s + 1;
    }
}

TEST_F (EffectsChainTest, FlatIndexReachesSlotParameters)
{
    adoptCounting (0, 0.25f, 0);
    adoptCounting (1, 0.25f, 60);

    auto* slot1 = host->getEffect (1);
    auto* slot0 = host->getEffect (0);

    const struct
    {
        int index;
        MidiParam* expected;
    } cases[] = {
        { 2000, slot0->ObjectWithParamArray::getParam (0) },
        { 2009, slot0->ObjectWithParamArray::getParam (9) },
        { 2010, nullptr }, // slot 0 has ten proxies only
        { 2050, slot1->ObjectWithParamArray::getParam (0) },
        { 2053, slot1->ObjectWithParamArray::getParam (3) },
        { 2099, slot1->ObjectWithParamArray::getParam (49) },
        { 1999, nullptr },
        { 0, nullptr },
        { 2150, nullptr }, // slot 3 does not exist
    };

    for (const auto& c : cases)
        EXPECT_EQ (host->getParam (c.index), c.expected) << c.index;

    EXPECT_NE (host->getParam (2099), nullptr);
    // A loaded slot names the parameter as the host sees it; an empty one says "hmmm".
    EXPECT_EQ (host->getParamName (2053), slot1->ObjectWithParamArray::getParam (3)->getName (10));
    EXPECT_NE (host->getParamName (2053), "hmmm");
    host->getSlot (2);
    EXPECT_EQ (host->getParamName (2100), "hmmm");
}

TEST_F (EffectsChainTest, EverySlotHearsTheInputMidiAndNothingLeaves)
{
    auto* first = adoptCounting (0);
    auto* second = adoptCounting (1);
    host->prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    const auto note = juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90);
    midi.addEvent (note, 7);

    host->processBlock (buffer, midi);

    for (auto* slot : { first, second })
    {
        ASSERT_EQ (slot->receivedMidi.getNumEvents(), 1);
        const auto received = *slot->receivedMidi.begin();
        EXPECT_EQ (received.samplePosition, 7);
        EXPECT_TRUE (received.getMessage().getRawDataSize() == note.getRawDataSize()
                     && std::memcmp (received.getMessage().getRawData(), note.getRawData(), (size_t) note.getRawDataSize()) == 0);
    }

    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_EQ ((*midi.begin()).getMessage().getNoteNumber(), 64);
}

TEST_F (EffectsChainTest, ASlotsOrTheChainsMixOrEnableChangedBetweenBlocksIsHeardInTheNextBlock)
{
    // Settled fully wet on a plug-in that outputs 0.25, the slot and the chain keep what they
    // formed of their mixes; each way of changing what a mix comes to must still reach the
    // very next block.
    using Change = std::function<void (EffectsHost&, PluginEffect&, ParameterValueObject&)>;
    const struct
    {
        const char* what;
        Change change;
    } table[] = {
        { "mix set", [] (EffectsHost&, PluginEffect& e, ParameterValueObject&) { e.getMixParam().setUnnormalisedValue (0.0f); } },
        { "Enabled switched off", [] (EffectsHost&, PluginEffect& e, ParameterValueObject&) { e.getEnabledParam().setUnnormalisedValue (0.0f); } },
        { "mix modulated", [] (EffectsHost&, PluginEffect& e, ParameterValueObject&) { e.getMixParam().applyModulationSum (-0.75f); } },
        { "mix's range widened", [] (EffectsHost&, PluginEffect& e, ParameterValueObject&) { e.getMixParam().setRange (0.0f, 400.0f); } },
        { "mix bound to another value", [] (EffectsHost&, PluginEffect& e, ParameterValueObject& other) { e.getMixParam().setValueObject (&other); } },
        { "chain's mix set", [] (EffectsHost& h, PluginEffect&, ParameterValueObject&) { h.getMixParam().setUnnormalisedValue (0.0f); } },
        { "chain switched off", [] (EffectsHost& h, PluginEffect&, ParameterValueObject&) { h.getEnableParam().setUnnormalisedValue (0.0f); } },
        { "chain's mix modulated", [] (EffectsHost& h, PluginEffect&, ParameterValueObject&) { h.getMixParam().applyModulationSum (-0.5f); } },
        { "chain's mix bound to another value", [] (EffectsHost& h, PluginEffect&, ParameterValueObject& other) { h.getMixParam().setValueObject (&other); } },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        adoptCounting (0, 0.25f);
        auto* effect = host->getEffect (0);
        host->prepareToPlay (rate, blockSize);

        // Made before the blocks: binding it must be heard on its own.
        ParameterValueObject::Ptr other (new ParameterValueObject());
        other->setRangeForMode (ParameterValueObject::unquantisedModeIndex, { 0.0f, 100.0f }, 0, true);
        other->setEffectiveValue (30.0f, false);

        for (int i = 0; i < 10; ++i)
            runBlock();

        ASSERT_EQ (runBlock().getSample (0, blockSize - 1), 0.25f) << "settled fully wet";

        c.change (*host, *effect, *other);
        const auto targetOf = [] (MidiParam& enabled, MidiParam& mix)
        { return enabled.getModulatedValue() == 0.0f ? 0.0f : mix.getModulatedValueNormalised(); };
        const float slotTarget = targetOf (effect->getEnabledParam(), effect->getMixParam());
        const float chainTarget = targetOf (host->getEnableParam(), host->getMixParam());
        ASSERT_LT (slotTarget * chainTarget, 0.9f);

        const auto next = runBlock();
        EXPECT_EQ (next.getSample (0, 0), 0.25f) << "the ramp starts where the mix stood";
        EXPECT_GT (next.getSample (1, blockSize - 1), 0.3f) << "the dry side comes in within the block";

        for (int i = 0; i < 10; ++i)
            runBlock();

        const float slotOutput = slotTarget * 0.25f + (1.0f - slotTarget);
        EXPECT_FLOAT_EQ (runBlock().getSample (0, blockSize - 1), chainTarget * slotOutput + (1.0f - chainTarget));
        TearDown();
    }
}

TEST_F (EffectsChainTest, WhatLetASlotRunItsPluginInTheBlockChangingIsHeardInTheNextBlock)
{
    // Settled fully wet, a slot runs its plug-in in the block itself and takes that way again
    // while nothing that decided it has moved. Each change below must end that in the very
    // next block. Input 1 throughout unless a case says otherwise.
    struct Case
    {
        const char* what;
        std::function<void (PluginEffect&)> setUp; // before the settling blocks
        // Between the blocks; what it returns is held over the next block.
        std::function<std::shared_ptr<void> (PluginEffect&, juce::MidiBuffer&)> change;
        std::function<void (const juce::AudioBuffer<float>& next, PluginEffect&)> check;
    };

    const auto counting = [this] (PluginEffect&) { adoptCounting (0, 0.25f); };

    const Case table[] = {
        { "a mono plug-in swapped in, which leaves the second channel dry",
          counting,
          [] (PluginEffect& e, juce::MidiBuffer&) -> std::shared_ptr<void>
          {
              auto mono = std::make_unique<CountingInstance> (0.5f);
              EXPECT_TRUE (mono->setChannelLayoutOfBus (true, 0, juce::AudioChannelSet::mono()));
              EXPECT_TRUE (mono->setChannelLayoutOfBus (false, 0, juce::AudioChannelSet::mono()));
              e.adoptInstance (std::move (mono), "mono");
              return nullptr;
          },
          [] (const juce::AudioBuffer<float>& next, PluginEffect&)
          {
              EXPECT_EQ (next.getSample (0, blockSize - 1), 0.5f);
              EXPECT_EQ (next.getSample (1, blockSize - 1), 1.0f);
          } },
        { "a learned controller taking the mix down",
          counting,
          [] (PluginEffect& e, juce::MidiBuffer& midi) -> std::shared_ptr<void>
          {
              e.getMixParam().addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (1, 21, 0), {}));
              midi.addEvent (juce::MidiMessage::controllerEvent (1, 21, 0), 0);
              return nullptr;
          },
          [] (const juce::AudioBuffer<float>& next, PluginEffect&)
          {
              EXPECT_EQ (next.getSample (0, 0), 0.25f) << "the ramp starts where the mix stood";
              EXPECT_GT (next.getSample (1, blockSize - 1), 0.3f) << "the dry side comes in within the block";
          } },
        { "a module starting to load",
          [] (PluginEffect& e)
          {
              e.setNativeInstance (createInternalPlugin (GainProcessor::effectTypeId));
              e.getNativeModule()->getParam (0)->setUnnormalisedValue (-12.0f);
          },
          [] (PluginEffect& e, juce::MidiBuffer&) -> std::shared_ptr<void>
          {
              // The job waits on its loader's lock, so it stays running over the block.
              auto* module = e.getNativeModule();
              auto held = std::make_shared<juce::ScopedLock> (module->getLoaderLock());
              module->startLoadJob();
              EXPECT_TRUE (module->isBusy());
              return held;
          },
          [] (const juce::AudioBuffer<float>& next, PluginEffect& e)
          {
              // The busy module hands on its input; the slot's own mix sets off toward dry.
              EXPECT_FLOAT_EQ (next.getSample (0, blockSize - 1), 1.0f);
              EXPECT_LT (e.getCurrentMix(), 1.0f);
          } },
        // The settled blocks above ran with no meter open and the strip's display queues
        // full and unread: the strip sat them out. What brings it back into the block:
        { "a display reading the slot strip's queue",
          counting,
          [] (PluginEffect& e, juce::MidiBuffer&) -> std::shared_ptr<void>
          {
              auto queue = e.strip.getLeftQueue();
              EXPECT_GT (queue->getNumReady(), 0) << "the queue stands full of the settled blocks";
              std::vector<float> drained ((size_t) queue->getNumReady());
              queue->read (drained.data(), (int) drained.size());
              return nullptr;
          },
          [] (const juce::AudioBuffer<float>&, PluginEffect& e)
          {
              auto queue = e.strip.getLeftQueue();
              ASSERT_EQ (queue->getNumReady(), blockSize) << "the next block reaches the display";
              float last = 0.0f;

              for (int i = 0; i < blockSize; ++i)
                  queue->read (&last, 1);

              EXPECT_EQ (last, 0.25f);
          } },
        { "a meter opening",
          counting,
          [] (PluginEffect& e, juce::MidiBuffer&) -> std::shared_ptr<void>
          {
              EXPECT_FALSE (e.strip.measuresLevels());
              return std::make_shared<LevelMetering::Reader>();
          },
          [] (const juce::AudioBuffer<float>&, PluginEffect& e)
          {
              // A window of silence, then the block's 512 samples of 0.25.
              EXPECT_TRUE (e.strip.measuresLevels());
              EXPECT_NEAR (e.strip.getPeakLevel (0), 0.25f, 1.0e-6f);
              EXPECT_NEAR (e.strip.getRmsLevel (0), 0.25f * std::sqrt ((float) blockSize / (float) e.strip.getWindowLength()), 1.0e-4f);
          } },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        auto* effect = host->getEffect (0);
        c.setUp (*effect);
        host->prepareToPlay (rate, blockSize);

        for (int i = 0; i < 10; ++i)
            runBlock();

        const auto settled = runBlock();
        ASSERT_LT (settled.getSample (0, blockSize - 1), 0.3f) << "settled fully wet";
        ASSERT_EQ (effect->getCurrentMix(), 1.0f);

        juce::MidiBuffer midi;
        auto held = c.change (*effect, midi);
        juce::AudioBuffer<float> next (2, blockSize);

        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (next.getWritePointer (ch), 1.0f, blockSize);

        host->processBlock (next, midi);
        held.reset();
        c.check (next, *effect);

        if (auto* module = effect->getNativeModule())
        {
            EXPECT_TRUE (testing_support::runMessageLoopUntil ([module] { return ! module->isBusy(); }));
        }

        TearDown();
    }
}

TEST_F (EffectsChainTest, ALatencyReportedWhileFullyWetHoldsTheDrySideBackFromTheNextBlock)
{
    // Settled fully wet without latency, the slot keeps no dry history. Once the plug-in
    // reports a latency, the very next block must enter the history, so that when the mix
    // comes down the dry side comes that many samples late: here still the 0.75 of that block.
    constexpr int latency = 300;
    auto* instance = adoptCounting (0, 0.25f);
    auto* effect = host->getEffect (0);
    host->prepareToPlay (rate, blockSize);

    for (int i = 0; i < 10; ++i)
        runBlock (0.0f);

    instance->setLatencySamples (latency);
    EXPECT_EQ (runBlock (0.75f).getSample (0, 0), 0.25f) << "fully wet";

    effect->setRampLength (1);
    effect->getMixParam().setUnnormalisedValue (0.0f);
    const auto out = runBlock (0.0f);

    // The mix falls across the block from 1 to 0; the dry side is 0.75 for its first latency samples.
    for (const int k : { latency / 2, latency - 1 })
    {
        const float r = 1.0f - (float) k / (float) blockSize;
        EXPECT_NEAR (out.getSample (0, k), 0.25f * r + 0.75f * (1.0f - r), 1.0e-5f) << "sample " << k;
    }

    EXPECT_NEAR (out.getSample (0, latency), 0.25f * (1.0f - (float) latency / (float) blockSize), 1.0e-5f) << "then the silence after it";
}

TEST_F (EffectsChainTest, ASettledMirelockSlotIsSilentWhileItsFeedbackFlagIsUp)
{
    // A settled slot runs its module through the chain's own entry: the convolver's
    // feedback guard must hold there as it does in the module's own block.
    auto* effect = host->getEffect (0);
    effect->setNativeInstance (createInternalPlugin (MirelockProcessor::effectTypeId));
    auto* mirelock = dynamic_cast<MirelockProcessor*> (effect->getNativeModule());
    ASSERT_NE (mirelock, nullptr);
    // Fully wet, the slot and the chain: no dry share, and the slot settles on its short way.
    host->getMixParam().setUnnormalisedValue (100.0f);
    effect->getMixParam().setUnnormalisedValue (100.0f);
    host->prepareToPlay (rate, blockSize);

    auto peakOf = [] (const juce::AudioBuffer<float>& b) { return b.getMagnitude (0, b.getNumSamples()); };

    for (int i = 0; i < 50; ++i)
        runBlock (0.5f);

    ASSERT_GT (peakOf (runBlock (0.5f)), 0.0f) << "settled, the slot passes its input";

    mirelock->setFeedbackFlag (true);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (peakOf (runBlock (0.5f)), 0.0f) << "block " << i << " with the flag up";

    mirelock->setFeedbackFlag (false);

    for (int i = 0; i < 50; ++i)
        runBlock (0.5f);

    EXPECT_GT (peakOf (runBlock (0.5f)), 0.0f) << "the flag down";
}

TEST_F (EffectsChainTest, SlotsAddedAndRemovedRunInTheirPlaceFromTheNextBlock)
{
    // Plug-ins that each output their own constant: the chain's output is the last one run.
    auto* first = adoptCounting (0, 0.5f);
    auto* second = adoptCounting (1, 0.25f);
    auto* third = adoptCounting (2, 0.125f);
    host->prepareToPlay (rate, blockSize);

    for (int i = 0; i < 10; ++i)
        runBlock();

    EXPECT_EQ (runBlock().getSample (0, 0), 0.125f);

    // The removed instance may be freed at once or after a block: its count is read
    // while it lives, and last as it goes.
    const int thirdBlocks = third->blocks.load();
    const auto thirdBlocksAtEnd = std::make_shared<std::optional<int>>(); // may outlive this test's scope
    third->onDestroy = [thirdBlocksAtEnd, third] { *thirdBlocksAtEnd = third->blocks.load(); };
    ASSERT_TRUE (host->removeLastSlot());
    EXPECT_EQ (runBlock().getSample (0, 0), 0.25f) << "the last slot left";
    EXPECT_EQ (thirdBlocksAtEnd->has_value() ? **thirdBlocksAtEnd : third->blocks.load(), thirdBlocks) << "the removed slot ran";

    auto* fourth = adoptCounting (2, 0.75f);
    host->prepareToPlay (rate, blockSize);

    for (int i = 0; i < 10; ++i)
        runBlock();

    const int before[] = { first->blocks.load(), second->blocks.load(), fourth->blocks.load() };
    EXPECT_EQ (runBlock().getSample (1, blockSize - 1), 0.75f) << "a slot added in its place";
    EXPECT_EQ (first->blocks.load() - before[0], 1);
    EXPECT_EQ (second->blocks.load() - before[1], 1);
    EXPECT_EQ (fourth->blocks.load() - before[2], 1);
}

TEST_F (EffectsChainTest, SlotsRunWithDenormalsFlushedAndTheCallersControlWordComesBack)
{
   #if JUCE_USE_SSE_INTRINSICS
    struct ControlWordInstance : CountingInstance
    {
        using CountingInstance::processBlock;
        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
        {
            seen = _mm_getcsr();
            CountingInstance::processBlock (buffer, midi);
        }

        unsigned int seen = 0;
    };

    auto instance = std::make_unique<ControlWordInstance>();
    auto* raw = instance.get();
    host->getSlot (0)->getEffect()->adoptInstance (std::move (instance), "controlWord");
    host->prepareToPlay (rate, blockSize);
    constexpr unsigned int flushFlags = 0x8040;

    // On a thread of its own, entered with denormals kept, as a caller outside any block.
    std::thread audio ([&]
                       {
        const auto callers = _mm_getcsr() & ~flushFlags;
        _mm_setcsr (callers);
        runBlock();
        EXPECT_EQ (raw->seen & flushFlags, flushFlags) << "the slot ran with denormals flushed";
        EXPECT_EQ (_mm_getcsr(), callers) << "the caller's word comes back"; });
    audio.join();
   #endif
}

TEST_F (EffectsChainTest, SteadyStateBlocksDoNotAllocateOrPostWhileMidiAndAutomationArrive)
{
    auto* automated = adoptCounting (0, 0.25f, 4);
    adoptCounting (1);
    automated->automate = true;
    host->prepareToPlay (rate, blockSize);
    runBlock();

    // On a thread of its own, as a host's audio thread: the message thread's shortcuts do not apply.
    size_t allocations = 0, writes = 0;
    std::thread audio ([&]
                       {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);

        for (int i = 0; i < 20; ++i)
        {
            midi.clear();
            addBlockMidi (midi, i, blockSize);
            testing_support::ScopedAllocationCounter counter;
            host->updateParams (midi);
            host->processBlock (buffer, midi);
            allocations += counter.count();
            writes += counter.writes();
        } });
    audio.join();

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (writes, 0u);

    // The automation still reaches the slot's proxy, from the message thread.
    auto* hosted = automated->getParameters()[0];
    auto* proxy = host->getEffect (0)->ObjectWithParamArray::getParam (0);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return std::abs (proxy->getValue() - hosted->getValue()) < 1.0e-6f; }));
    EXPECT_NEAR (proxy->getValue(), 0.21f, 1.0e-6f) << "the value of the last of 21 blocks";
}

TEST_F (EffectsChainTest, RampLengthsSetOnAnotherThreadReachTheSlotWholeAtItsNextBlock)
{
    adoptCounting (0, 0.0f); // a silent plug-in: the slot's output is the dry part, 1 - ramp
    auto* effect = host->getEffect (0);
    constexpr int n = 100;
    effect->prepareBuffers (rate, n);
    juce::AudioBuffer<float> buffer (2, n);
    juce::MidiBuffer midi;

    auto runSlotBlock = [&]
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, n);

        effect->process (buffer, midi);
    };

    // "Fade Speeed" moved on another thread while the slot runs and switches on and off.
    {
        std::atomic<bool> stop { false };
        std::thread fader ([&]
                           {
            for (int i = 0; ! stop.load(); ++i)
                effect->setRampLength (50 + (i * 37) % 950); });

        int outOfRange = 0;

        for (int b = 0; b < 2000; ++b)
        {
            if (b % 50 == 0)
                effect->getEnabledParam().setUnnormalisedValue (b % 100 == 0 ? 0.0f : 1.0f);

            runSlotBlock();
            const float r = effect->getCurrentMix();
            outOfRange += (r >= 0.0f && r <= 1.0f) ? 0 : 1;
        }

        stop = true;
        fader.join();
        EXPECT_EQ (outOfRange, 0);
    }

    // Settled dry, then a length set between blocks governs the whole next ramp.
    effect->getEnabledParam().setUnnormalisedValue (0.0f);
    effect->setRampLength (1);

    for (int b = 0; b < 3; ++b)
        runSlotBlock();

    ASSERT_EQ (effect->getCurrentMix(), 0.0f);
    std::thread ([effect] { effect->setRampLength (3 * n); }).join();
    effect->getEnabledParam().setUnnormalisedValue (1.0f);

    // The ramp climbs a third per block; the last sample of a block lies one step short of its end value.
    constexpr float step = 1.0f / (3.0f * n);
    const struct
    {
        float mixAfter, lastSample;
    } blocks[] = { { 1.0f / 3.0f, 2.0f / 3.0f + step }, { 2.0f / 3.0f, 1.0f / 3.0f + step }, { 1.0f, step }, { 1.0f, 0.0f } };

    for (const auto& expected : blocks)
    {
        runSlotBlock();
        EXPECT_NEAR (effect->getCurrentMix(), expected.mixAfter, 1.0e-5f);
        EXPECT_NEAR (buffer.getSample (0, n - 1), expected.lastSample, 1.0e-5f);
    }
}

TEST_F (EffectsChainTest, MappedControllerMovesOnlyItsSlotMacro)
{
    auto* mapped = host->getSlot (1)->ObjectWithParamArray::getParam (2);
    auto* other = host->getSlot (0)->ObjectWithParamArray::getParam (2);
    mapped->addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (1, 20, 0), {}));
    const float otherBefore = other->getValue();

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 127), 0);
    host->updateParams (midi);

    EXPECT_FLOAT_EQ (mapped->getValue(), 1.0f);
    EXPECT_FLOAT_EQ (other->getValue(), otherBefore);
}

TEST_F (EffectsChainTest, MacrosAreNamedAfterTheirSlot)
{
    host->getSlot (3);

    auto macroIds = [] (PluginReferencer& slot)
    {
        juce::StringArray ids;

        for (int i = 0; i < 10; ++i)
            ids.add (slot.ObjectWithParamArray::getParam (i)->getParameterID());

        return ids.joinIntoString (" ");
    };

    EXPECT_EQ (macroIds (*host->getSlot (2)), "FX3.0 FX3.1 FX3.2 FX3.3 FX3.4 FX3.5 FX3.6 FX3.7 FX3.8 FX3.9");
    EXPECT_EQ (macroIds (*host->getSlot (4)), "FX5.0 FX5.1 FX5.2 FX5.3 FX5.4 FX5.5 FX5.6 FX5.7 FX5.8 FX5.9");
    EXPECT_FALSE (host->getSlot (4)->ObjectWithParamArray::getParam (0)->isActiveOrChanging());
}

TEST_F (EffectsChainTest, MacrosFollowTheLoadedModuleAndResetOnUnload)
{
    auto slot = host->getSlot (0);
    slot->setDescription (gainDescription(), true);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return slot->hasPluginLoaded(); }));

    auto* module = slot->getEffect()->getNativeModule();
    ASSERT_NE (module, nullptr);
    auto* macro = slot->ObjectWithParamArray::getParam (0);
    auto* proxy = slot->getEffect()->ObjectWithParamArray::getParam (0);
    EXPECT_EQ (macro->getValueObject(), proxy->getValueObject());
    EXPECT_TRUE (macro->isActiveOrChanging());

    // Moving the macro moves the module's parameter behind it.
    auto* target = module->ObjectWithParamArray::getParam (0);
    ASSERT_NE (target, nullptr);
    macro->setValueInternal (0.125f, true);
    EXPECT_FLOAT_EQ (target->getValue(), macro->getValue());

    slot->unloadPlugin();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return ! slot->hasPluginLoaded(); }));
    ASSERT_TRUE (testing_support::deliverPostedMessages());

    for (int i = 0; i < 10; ++i)
    {
        auto* m = slot->ObjectWithParamArray::getParam (i);
        EXPECT_EQ (m->getParamName(), "p." + juce::String (i));
        EXPECT_FALSE (m->isActiveOrChanging()) << i;
    }
}

TEST_F (EffectsChainTest, LoadAskedForOnAWorkerThreadHappensOnTheMessageThread)
{
    auto slot = host->getSlot (0);
    std::thread worker ([&]
                        { slot->setDescription (gainDescription(), true); });
    worker.join();

    EXPECT_FALSE (slot->hasPluginLoaded());
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return slot->hasPluginLoaded(); }));
    EXPECT_EQ (slot->getEffect()->getEffectName(), "Gain");
}

TEST_F (EffectsChainTest, TwelveSlotsAtMost)
{
    AlertRecorder alerts;

    for (int i = 0; i < 12; ++i)
        EXPECT_NE (host->getSlot (i), nullptr);

    EXPECT_EQ (host->getSlot (12), nullptr);
    EXPECT_FALSE (host->addSlot());
    EXPECT_EQ (host->getNumSlots(), 12);

    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE (host->loadIntoFreeSlot (gainDescription()));

    EXPECT_FALSE (host->loadIntoFreeSlot (gainDescription()));
    EXPECT_EQ (host->getNumSlots(), 12);
    ASSERT_EQ (alerts.texts.size(), 1);
    EXPECT_TRUE (alerts.texts[0].contains ("12"));
}

TEST_F (EffectsChainTest, FailedLoadKeepsThePreviousPluginAndItsName)
{
    AlertRecorder alerts;
    auto shared = getSharedData();

    juce::PluginDescription ghost;
    ghost.name = ghost.descriptiveName = "Ghost";
    ghost.pluginFormatName = "VST3";
    ghost.fileOrIdentifier = "/nonexistent/Ghost.vst3";
    ghost.uniqueId = 0x1234;
    shared->knownPlugins.addType (ghost);

    auto slot = host->getSlot (0);
    slot->setDescription (gainDescription(), true);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return slot->hasPluginLoaded(); }));
    const auto gainId = slot->getEffect()->getIdentifier();

    // A stored state of the ghost must never reach the gain module.
    juce::ValueTree stored ("effect0");
    stored.setProperty ("pluginName", ghost.createIdentifierString(), nullptr);
    stored.setProperty ("state", "0a 1b ff", nullptr);

    for (int attempt = 1; attempt <= 2; ++attempt)
    {
        slot->getEffect()->setStoredState (stored);
        slot->setDescription (ghost, false);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                           { return alerts.texts.size() == attempt; }))
            << "attempt " << attempt;
        EXPECT_TRUE (alerts.texts[attempt - 1].startsWith ("Sorry, Plugin cannot load.\n\n"));
        EXPECT_GT (alerts.texts[attempt - 1].length(), juce::String ("Sorry, Plugin cannot load.\n\n").length());
        EXPECT_EQ (slot->getEffect()->getIdentifier(), gainId);
        EXPECT_TRUE (slot->getEffect()->isNative());
    }

    juce::ValueTree saved ("effect0");
    slot->saveState (saved);
    EXPECT_EQ (saved["pluginName"].toString(), gainId);
    EXPECT_FALSE (saved.hasProperty ("state"));

    shared->knownPlugins.removeType (ghost);
}

TEST_F (EffectsChainTest, MissingPluginEmptiesTheSlotAndKeepsItsSavedState)
{
    AlertRecorder alerts;
    adoptCounting (0);

    juce::ValueTree session ("session");
    auto chain = session.getOrCreateChildWithName ("effectsChain", nullptr);
    chain.setProperty ("numOfEffects", 1, nullptr);
    juce::ValueTree effect0 ("effect0");
    effect0.setProperty ("pluginName", "VST3-Vanished Reverb-1a2b3c-4d5e6f", nullptr);
    effect0.setProperty ("state", "01 02 03", nullptr);
    effect0.appendChild (juce::ValueTree ("Mix").setProperty ("value", 0.5, nullptr), nullptr);
    chain.appendChild (effect0.createCopy(), nullptr);

    host->loadState (session);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return ! host->getEffect (0)->hasInstance() && alerts.texts.size() == 1; }));
    EXPECT_TRUE (alerts.texts[0].contains ("Vanished Reverb"));

    juce::ValueTree resaved ("session");
    host->saveState (resaved);
    EXPECT_TRUE (resaved.getChildWithName ("effectsChain").getChildWithName ("effect0").isEquivalentTo (effect0));
}

// A slot's saved "pluginName" is the identifier of what it held. A built-in is found by its
// effect type id, whatever name the identifier carries; an id that never made an effect
// (the "Limiter" the chooser once offered) loads as the empty slot it always was, quietly.
TEST_F (EffectsChainTest, ASavedBuiltInIsFoundByItsIdAndOneThatNeverMadeAnEffectLeavesTheSlotEmptyQuietly)
{
    const auto identifierOf = [] (const juce::String& name, int id)
    {
        juce::PluginDescription d;
        d.name = d.descriptiveName = d.fileOrIdentifier = name;
        d.pluginFormatName = "custom";
        d.category = "Native";
        d.uniqueId = d.deprecatedUid = id;
        return d.createIdentifierString();
    };

    const struct
    {
        const char* what;
        juce::String identifier;
        int loadedId; // 0: the slot stays empty
    } rows[] {
        { "the Limiter of an older chooser", identifierOf ("Limiter", 16), 0 },
        { "an id no effect ever had", identifierOf ("Phaser", 77), 0 },
        { "the multiband equaliser, saved under its own name", identifierOf ("MultiBand EQ", 5), 5 },
        { "the vocoder, which the chooser does not offer", identifierOf ("Vocoder", 31), 31 },
        { "the gain effect", identifierOf ("Gain", 43), 43 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        AlertRecorder alerts;
        host = std::make_unique<EffectsHost> (nullptr);

        // The second slot holds Gain: once it has loaded, the first one's load has run too.
        juce::ValueTree session ("session");
        auto chain = session.getOrCreateChildWithName ("effectsChain", nullptr);
        chain.setProperty ("numOfEffects", 2, nullptr);
        juce::ValueTree effect0 ("effect0");
        effect0.setProperty ("pluginName", row.identifier, nullptr);
        chain.appendChild (effect0.createCopy(), nullptr);
        chain.appendChild (juce::ValueTree ("effect1").setProperty ("pluginName", gainDescription().createIdentifierString(), nullptr), nullptr);

        host->loadState (session);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return host->getEffect (1)->isNative(); }));

        if (row.loadedId != 0)
        {
            ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return host->getEffect (0)->isNative(); }));
            EXPECT_EQ (host->getEffect (0)->getNativeModule()->getUniqueId(), row.loadedId);
        }
        else
        {
            EXPECT_FALSE (host->getEffect (0)->hasInstance());

            juce::ValueTree resaved ("session");
            host->saveState (resaved);
            EXPECT_TRUE (resaved.getChildWithName ("effectsChain").getChildWithName ("effect0").isEquivalentTo (effect0))
                << "what the slot was saved with is kept";
        }

        EXPECT_TRUE (alerts.texts.isEmpty()) << alerts.texts.joinIntoString ("\n");
    }
}

TEST_F (EffectsChainTest, HostedStateIsSavedAsHexAndGivenBack)
{
    auto* instance = adoptCounting (0);
    const unsigned char bytes[] = { 0x0a, 0x1b, 0xff };
    instance->stateToReturn = juce::MemoryBlock (bytes, sizeof (bytes));

    juce::ValueTree saved ("effect0");
    host->getSlot (0)->saveState (saved);
    EXPECT_EQ (saved["state"].toString(), "0a 1b ff");
    EXPECT_EQ (saved["pluginName"].toString(), "counting0");

    host->getEffect (0)->loadState (saved);
    EXPECT_EQ (instance->lastStateSet, instance->stateToReturn);

    // Text that decodes to nothing leaves the plug-in alone.
    instance->lastStateSet.reset();
    saved.setProperty ("state", "zz", nullptr);
    host->getEffect (0)->loadState (saved);
    EXPECT_EQ (instance->lastStateSet.getSize(), 0u);
}

TEST_F (EffectsChainTest, ReplacedInstancesAreDeletedOnTheMessageThreadWhileAudioRuns)
{
    host->prepareToPlay (rate, blockSize);
    std::atomic<bool> stop { false };
    std::atomic<int> deletedOnAudio { 0 }, deleted { 0 }, blocks { 0 };
    std::thread::id audioThread;

    std::thread audio ([&]
                       {
        audioThread = std::this_thread::get_id();
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            buffer.clear();
            host->processBlock (buffer, midi);
            ++blocks;
        } });

    auto* effect = host->getEffect (0);

    for (int i = 0; i < 200; ++i)
    {
        auto next = std::make_unique<CountingInstance> ((float) i);
        next->onDestroy = [&]
        {
            ++deleted;

            if (std::this_thread::get_id() == audioThread)
                ++deletedOnAudio;
        };

        if (i % 3 == 2)
            effect->releaseInstance();
        else
            effect->adoptInstance (std::move (next), "counting");

        DeferredRelease::collect();
    }

    while (blocks.load() < 50)
        std::this_thread::yield();

    stop = true;
    audio.join();
    effect->releaseInstance();
    testing_support::runMessageLoopUntil ([]
                                          { return DeferredRelease::collect() == 0; });

    EXPECT_EQ (deleted.load(), 200);
    EXPECT_EQ (deletedOnAudio.load(), 0);
}

TEST_F (EffectsChainTest, SlotMetersStayReadableWhileModulesTheyFollowAreReplacedAndDeleted)
{
    const LevelMetering::Reader meter;
    // The audio thread runs a slot whose meters follow its module's output strip while
    // this thread keeps replacing the module and letting old ones and the samples the
    // meters read go, and another thread reads the meters. The input is a constant 0.25
    // and the module's gain unity, so no reading may exceed it (the sanitizers see the rest).
    auto* effect = host->getEffect (0);
    effect->setNativeInstance (createInternalPlugin (GainProcessor::effectTypeId));
    host->prepareToPlay (rate, blockSize);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, badReads { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, blockSize);

            host->processBlock (buffer, midi);
            ++blocks;
        }
    });

    std::thread reader ([&]
    {
        while (! stop.load())
            for (int c = 0; c < 2; ++c)
                if (const auto rms = effect->strip.getRmsLevel (c), peak = effect->strip.getPeakLevel (c);
                    ! (rms >= 0.0f && rms <= 0.2501f && peak >= 0.0f && peak <= 0.2501f))
                    ++badReads;
    });

    bool followed = false;

    for (int i = 0; i < 40; ++i)
    {
        // Long enough now and then for the meters to take up the new module's samples.
        const int target = blocks.load() + (i % 4 == 0 ? 40 : 2);

        while (blocks.load() < target)
        {
            followed = followed || effect->strip.isFollowingLevels();
            effect->strip.releaseUnfollowedLevels();
            DeferredRelease::collect();
            std::this_thread::yield();
        }

        effect->setNativeInstance (createInternalPlugin (GainProcessor::effectTypeId));
    }

    stop = true;
    audio.join();
    reader.join();
    effect->releaseInstance();
    effect->strip.releaseUnfollowedLevels();
    testing_support::runMessageLoopUntil ([] { return DeferredRelease::collect() == 0; });

    EXPECT_EQ (badReads.load(), 0);
    EXPECT_TRUE (followed) << "the meters must have read a module's samples at some point";
}

TEST_F (EffectsChainTest, TopLevelProcessorNamesMacrosAfterTheirEffectAndReportsBusySlots)
{
    PassThroughProcessor processor;

    // Host parameters standing for the macros of slot 1 and slot 5, added before the
    // processor becomes top-level as a product's constructor adds them: the settings
    // thread that starts then reads the parameter list.
    auto& first = processor.addParam (std::make_unique<MidiParam> ("FX1.0", juce::NormalisableRange<float> (0.0f, 1.0f)));
    auto& fifth = processor.addParam (std::make_unique<MidiParam> ("FX5.0", juce::NormalisableRange<float> (0.0f, 1.0f)));
    processor.setEffectsHostMode (true);
    auto* chain = processor.getEffectsHost();
    processor.registerParameters();
    const int firstIndex = first.getParameterIndex(), fifthIndex = fifth.getParameterIndex();

    const auto plainFirst = processor.getHostParameterName (firstIndex);
    EXPECT_FALSE (plainFirst.startsWith ("(")) << "an empty slot adds nothing";

    auto slot = chain->getSlot (0);
    chain->getSlot (4);
    slot->setDescription (gainDescription(), true);
    chain->getSlot (4)->setDescription (gainDescription(), true);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return slot->hasPluginLoaded() && chain->getSlot (4)->hasPluginLoaded(); }));

    EXPECT_EQ (processor.getHostParameterName (firstIndex), "(Gain) " + plainFirst);
    EXPECT_FALSE (processor.getHostParameterName (fifthIndex).startsWith ("(")) << "only the first four slots are named";

    // A slot whose module is loading makes the processor busy.
    auto* module = slot->getEffect()->getNativeModule();
    ASSERT_NE (module, nullptr);
    testing_support::runMessageLoopUntil ([&]
                                          { return ! processor.isBusy(); });
    EXPECT_FALSE (processor.isBusy());
    {
        // The module's loader waits on its lock, so the module stays busy meanwhile.
        const juce::ScopedLock sl (module->getLoaderLock());
        module->startLoadJob();
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                           { return module->isBusy(); }));
        EXPECT_TRUE (chain->isBusy());
        EXPECT_TRUE (processor.isBusy());
    }

    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return ! processor.isBusy(); }));
}

/** The product's top level with its chain and no default preset, counting the blocks that reached its own processing. */
class CountingTopLevel : public BrindlexProcessor
{
public:
    CountingTopLevel()
    {
        setUsesDefaultPreset (false);
        setEffectsHostMode (true);
    }

    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        ++processed;
        BrindlexProcessor::processInternal (buffer, midi);
    }

    int processed = 0;
};

TEST_F (EffectsChainTest, ATopLevelWhoseEmptyChainItPassedByRunsASlotLoadedSince)
{
    // While its chain is fully wet with nothing loaded, the top level's settled blocks pass
    // the chain by without running it; a slot loaded since runs from the blocks after.
    CountingTopLevel top;
    ASSERT_TRUE (top.waitForLoader (testing_support::patientWaitMs));
    auto* chain = top.getEffectsHost();
    ASSERT_NE (chain, nullptr);
    top.setPlayConfigDetails (2, 2, rate, blockSize);
    top.prepareToPlay (rate, blockSize);

    auto lastSampleOf = [&] (float input)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), input, blockSize);

        juce::MidiBuffer midi;
        top.processBlock (buffer, midi);
        return buffer.getSample (0, blockSize - 1);
    };

    for (int i = 0; i < 20; ++i)
        lastSampleOf (0.5f);

    ASSERT_NEAR (lastSampleOf (0.5f), 0.5f, 1.0e-5f) << "the empty chain passes the block as it is";

    chain->getEffect (0)->adoptInstance (std::make_unique<CountingInstance> (0.25f), "counting0");
    EXPECT_GT (std::abs (lastSampleOf (0.5f) - 0.5f), 0.01f) << "the block after the load runs the slot";

    for (int i = 0; i < 20; ++i)
        lastSampleOf (0.5f);

    EXPECT_NEAR (lastSampleOf (0.5f), 0.25f, 1.0e-5f) << "and so do the blocks after it";
}

TEST_F (EffectsChainTest, EveryLoaderJobBelowTheTopLevelMakesItsNextBlockABusyOne)
{
    CountingTopLevel top;
    ASSERT_TRUE (top.waitForLoader (testing_support::patientWaitMs));
    auto* chain = top.getEffectsHost();
    ASSERT_NE (chain, nullptr);
    chain->getEffect (0)->setNativeInstance (createInternalPlugin (GainProcessor::effectTypeId));
    chain->getEffect (1)->setNativeInstance (createInternalPlugin (RingModProcessor::effectTypeId));
    top.setPlayConfigDetails (2, 2, rate, blockSize);
    top.prepareToPlay (rate, blockSize);

    auto gainModule = [&]() -> InternalPlugin& { return *chain->getEffect (0)->getNativeModule(); };
    auto ringModule = [&]() -> RingModProcessor& { return *dynamic_cast<RingModProcessor*> (chain->getEffect (1)->getNativeModule()); };
    ASSERT_NE (chain->getEffect (0)->getNativeModule(), nullptr);
    ASSERT_NE (dynamic_cast<RingModProcessor*> (chain->getEffect (1)->getNativeModule()), nullptr);

    auto runBlock = [&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        top.processBlock (buffer, midi);
    };

    const struct
    {
        const char* label;
        std::function<InternalPlugin&()> owner;
        bool settingsJob;
    } cases[] = {
        { "the top level's settings", [&]() -> InternalPlugin& { return top; }, true },
        { "a slot module's settings", gainModule, true },
        { "a slot module's session", gainModule, false },
        { "an embedded processor's session in a slot module", [&]() -> InternalPlugin& { return ringModule().getFlanger(); }, false },
        { "a slot module with embedded processors, its own session", [&]() -> InternalPlugin& { return ringModule(); }, false },
        // Last: the top level's session load rebuilds its slots.
        { "the top level's session", [&]() -> InternalPlugin& { return top; }, false },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! top.isBusy(); })) << c.label;
        auto& owner = c.owner();
        int before = top.processed;
        runBlock();
        EXPECT_EQ (top.processed, before + 1) << c.label << ": an idle top level processes its block";

        {
            // The job waits on its loader's lock, so it stays running meanwhile.
            const juce::ScopedLock sl (owner.getLoaderLock());

            if (c.settingsJob)
                owner.startSettingsJob();
            else
                owner.startLoadJob();

            before = top.processed;
            runBlock();
            EXPECT_EQ (top.processed, before) << c.label << ": the block in which the job runs is a busy one";
            EXPECT_TRUE (top.isBusy()) << c.label;
        }

        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! top.isBusy(); })) << c.label;
    }

    // Every job counted has stopped counting.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([] { return ! LoaderJobs::anyRunning(); }));
}

TEST_F (EffectsChainTest, TopLevelSwitchCreatesTheEffectsHost)
{
    PassThroughProcessor processor;
    EXPECT_EQ (processor.getEffectsHost(), nullptr);

    processor.setEffectsHostMode (true);
    auto* chain = processor.getEffectsHost();
    ASSERT_NE (chain, nullptr);
    EXPECT_EQ (chain->getName(), "FXHost");
    EXPECT_EQ (chain->getTitle(), "Effects Host");
    EXPECT_EQ (chain->getNumSlots(), 4);
    EXPECT_EQ (EffectsReferencer (chain).getHostName(), "Effects Host");
    // The mix panel, the controls panel and a row for each of the four slots.
    EXPECT_EQ (chain->createComponents().size(), 6u);
}
} // namespace

TEST_F (EffectsChainTest, AnEmptySlotIsShownAtTheMixItsRampWouldSettleAt)
{
    // An empty slot runs no ramp of its own; what it lets through follows "enabled" and the mix.
    host->getSlot (0);
    auto* effect = host->getEffect (0);
    ASSERT_NE (effect, nullptr);
    ASSERT_FALSE (effect->hasInstance());

    const struct
    {
        float enabled, mix, expected;
    } cases[] = { { 1.0f, 1.0f, 1.0f }, { 1.0f, 0.4f, 0.4f }, { 0.0f, 1.0f, 0.0f }, { 1.0f, 0.0f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("enabled ") + juce::String (c.enabled) + ", mix " + juce::String (c.mix));
        effect->getEnabledParam().setUnnormalisedValue (c.enabled);
        effect->getMixParam().setValueInternal (c.mix);
        EXPECT_NEAR (effect->getShownMix(), c.expected, 1.0e-5f);
        EXPECT_EQ (effect->getCurrentMix(), 0.0f) << "the sound's ramp stays where it is";
    }
}

} // namespace effects_chain_tests
