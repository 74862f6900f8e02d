/*
 * Drives an EffectsHost chain with scanned plug-in files and the built-in gain, checking parameter
 * proxies, sample rates, bus layouts, failed loads, saved state and what the audio thread
 * allocates. A test usually scans a file into the shared known list, hands the description to a
 * slot and pumps the message loop until the slot reports the new plug-in. Two tests also process
 * blocks on a second thread while slots are loaded and emptied on the test's own thread. Those
 * threads must be stopped and joined before the chain or the counters they refer to go away.
 */
#include <gtest/gtest.h>

#include "support/PassThroughProcessor.h"
#include "hosting_unit/ChainTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"
#include "support/ThreadCpuTime.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace effects_chain_hosting_tests
{
// The slot chain with real plug-ins: the fixture VST3s built by the tests
// (tests/fixtures), Debian's VST2 plug-ins and the built-in gain effect.

namespace
{
using chain_testing::gainDescription;

juce::File fixtureBundle (const juce::String& name) { return juce::File (BRINDLEX_FIXTURE_DIR).getChildFile (name + ".vst3"); }
// Fixed install paths. Where a file is missing the scan finds nothing, and the test's ASSERT on
// the path or on the description's name ends it early.
const juce::File plateReverb ("/usr/lib/lxvst/DragonflyPlateReverb-vst.so");
const juce::File threeBandEq ("/usr/lib/vst/3BandEQ-vst.so");

/** Scans a plug-in file and enters it into the shared known list. */
juce::PluginDescription addKnownPlugin (const juce::File& file, bool vst3, bool markAsInstrument = false)
{
    std::unique_ptr<juce::AudioPluginFormat> format;

    if (vst3)
        format = std::make_unique<juce::VST3PluginFormat>();
    else
        format = std::make_unique<juce::VSTPluginFormat>();

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, file.getFullPathName());

    // An empty description stands for a failed scan and nothing enters the known list. A caller
    // can tell by the empty name.
    if (found.isEmpty())
        return {};

    // Copied because the array deletes its descriptions on return. A file that holds several types
    // contributes just its first.
    auto d = *found[0];
    // Overwrites what the scan reported, and does so before addType, so the list entry and the
    // returned copy agree.
    d.isInstrument = markAsInstrument;
    getSharedData()->knownPlugins.addType (d);
    return d;
}

/** A top-level processor that keeps its chain in its session, as the product's main processor does. */
class ChainProcessor : public PassThroughProcessor
{
public:
    ChainProcessor() { setEffectsHostMode (true); }

    // A ValueTree is a reference-counted handle, so although it is passed by value, what saveState
    // writes into it reaches the caller's tree.
    void saveExtraState (juce::ValueTree session) override { getEffectsHost()->saveState (session); }
    void loadExtraState (juce::ValueTree session) override { getEffectsHost()->loadState (session); }
};

// Holds one chain per test together with the shared data and the alert recorder. The host is built
// with the fixture object, before SetUp writes the device setup, so a test that needs another rate
// sets it in its body before loading anything.
class ChainHostingTest : public testing_support::TempDataFolderTest
{
protected:
    void SetUp() override
    {
        shared = getSharedData();
        shared->deviceSetup.sampleRate = 48000.0;
        shared->deviceSetup.bufferSize = 512;
    }

    void TearDown() override
    {
        // The chain goes first, then the message loop runs for 50 ms so that messages still queued
        // are handled, and collect() comes last so that it also covers what those two steps
        // released.
        host.reset();
        testing_support::runMessageLoopFor (50);
        DeferredRelease::collect();
    }

    // Requests a plug-in for a slot and waits for it to arrive. The identifier is compared as well
    // because a slot that already holds another plug-in reports hasPluginLoaded() at once. A
    // timeout is recorded with EXPECT, so the slot is returned and the test carries on; this lets
    // a caller with a running audio thread still reach its join.
    PluginReferencer::Ptr loadInto (int slotIndex, const juce::PluginDescription& d)
    {
        auto slot = host->getSlot (slotIndex);
        slot->setDescription (d, true);
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                           { return slot->hasPluginLoaded() && slot->getEffect()->getIdentifier() == d.createIdentifierString(); }))
            << d.name;
        return slot;
    }

    std::shared_ptr<MySharedData> shared;
    // A pointer rather than a plain member, so that TearDown can destroy the chain ahead of the
    // final collect and a test can swap in a fresh one.
    std::unique_ptr<EffectsHost> host { std::make_unique<EffectsHost> (nullptr) };
    chain_testing::AlertRecorder alerts;
};

TEST_F (ChainHostingTest, ProxiesTakeRangeAndUnitFromTheParameterTexts)
{
    // A negative value skips the check of the current value, as for FixtureHz. FixtureOnOff
    // expects 0.75 within 0 to 1, so a proxy must pass on a value between the ends without
    // rounding it to either.
    const struct
    {
        const char* fixture;
        float start, end;
        const char* unit;
        float value;
    } cases[] = {
        { "FixtureHz", 20.0f, 20000.0f, "Hz", -1.0f },
        { "FixtureOnOff", 0.0f, 1.0f, "", 0.75f },
        { "FixtureReversed", 0.0f, 1.0f, "", 0.5f },
    };

    int slotIndex = 0;

    for (const auto& c : cases)
    {
        const auto d = addKnownPlugin (fixtureBundle (c.fixture), true);
        ASSERT_TRUE (d.name.isNotEmpty()) << c.fixture;
        auto slot = loadInto (slotIndex++, d);
        // The qualified name fixes the call to this base's getParam, whatever the node's own class
        // declares under that name.
        auto* proxy = slot->getEffect()->ObjectWithParamArray::getParam (0);
        ASSERT_NE (proxy, nullptr);

        EXPECT_FLOAT_EQ (proxy->getFullRange().start, c.start) << c.fixture;
        EXPECT_FLOAT_EQ (proxy->getFullRange().end, c.end) << c.fixture;
        EXPECT_EQ (proxy->getUnits(), juce::String (c.unit)) << c.fixture;

        if (c.value >= 0.0f)
        {
            EXPECT_NEAR (proxy->getValue(), c.value, 1.0e-4f) << c.fixture;
        }
    }
}

TEST_F (ChainHostingTest, TwelveParametersGetProxiesElevenAndTwelve)
{
    auto slot = loadInto (0, addKnownPlugin (fixtureBundle ("FixtureTwelve"), true));
    auto* node = slot->getEffect();
    ASSERT_EQ (node->getNumParams(), 12);

    juce::StringArray ids;

    for (int i = 0; i < node->getNumParams(); ++i)
        ids.add (node->ObjectWithParamArray::getParam (i)->getParameterID());

    // The number in an id follows the index up to 9 and then skips one: index 9 gives
    // plugEffectParam9, index 10 gives plugEffectParam11 and index 11 gives plugEffectParam12. An
    // id therefore can't be formed by simply appending the index.
    EXPECT_EQ (ids.joinIntoString (" "), "plugEffectParam0 plugEffectParam1 plugEffectParam2 plugEffectParam3 plugEffectParam4 "
                                         "plugEffectParam5 plugEffectParam6 plugEffectParam7 plugEffectParam8 plugEffectParam9 "
                                         "plugEffectParam11 plugEffectParam12");
    EXPECT_EQ (slot->getNumParams(), 12) << "the macros grow with the node";
}

TEST_F (ChainHostingTest, ProxyAndHostedParameterFollowEachOther)
{
    auto slot = loadInto (0, addKnownPlugin (fixtureBundle ("FixtureTwelve"), true));
    auto* node = slot->getEffect();
    auto* hosted = node->getInstance()->getParameters()[3];
    auto* proxy = node->ObjectWithParamArray::getParam (3);

    // First direction, from plug-in to proxy. The proxy is polled while the message loop runs
    // because it need not have followed by the time this call returns.
    hosted->setValueNotifyingHost (0.3f);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return std::abs (proxy->getValue() - 0.3f) < 1.0e-4f; }));

    proxy->setValueInternal (0.8f, true);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return std::abs (hosted->getValue() - 0.8f) < 1.0e-4f; }));
    // The wait above ends the first time the plug-in reads 0.8. A late echo of the old 0.3 could
    // still arrive after that, so the loop runs on before both sides are checked again.
    testing_support::runMessageLoopFor (50);
    EXPECT_NEAR (proxy->getValue(), 0.8f, 1.0e-4f) << "no echo moves either side back";
    EXPECT_NEAR (hosted->getValue(), 0.8f, 1.0e-4f);
}

TEST_F (ChainHostingTest, ModulesRunAtLeastAt44100AndHostedPluginsAtTheSharedRate)
{
    // A rate below 44100 tells the two rules apart: the gain is expected at 44100 and the hosted
    // plug-in at 22050. At the fixture's usual 48000 both would show the same number.
    shared->deviceSetup.sampleRate = 22050.0;
    auto gain = loadInto (0, gainDescription());
    auto hosted = loadInto (1, addKnownPlugin (fixtureBundle ("FixtureHz"), true));

    EXPECT_EQ (gain->getEffect()->getInstance()->getSampleRate(), 44100.0);
    EXPECT_EQ (hosted->getEffect()->getInstance()->getSampleRate(), 22050.0);
}

TEST_F (ChainHostingTest, ChainAddsNoAllocationsToWhatAPluginDoesItself)
{
    // JUCE's VST3 plug-in wrapper inside the fixture allocates in its own process
    // call; the chain around it must add nothing to that.
    auto slot = loadInto (0, addKnownPlugin (fixtureBundle ("FixtureHz"), true));
    host->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    host->processBlock (buffer, midi);

    // Blocks with notes, a controller and SysEx, run on an audio thread of their own. The
    // plug-in's wrapper keeps what it allocates for the SysEx sizes it has seen: one round
    // of each size through both paths first.
    size_t direct = 0, throughChain = 0, directWrites = 0, chainWrites = 0;
    // The totals are plain integers. The audio thread alone touches them while it runs, and join()
    // orders its writes before the checks below.
    std::thread audio ([&]
                       {
        // Rounds -4 to -1 are the warm-up and send MIDI patterns 0 to 3. At 0 the totals are
        // cleared, so the eight counted rounds use patterns 4 to 11.
        for (int i = -4; i < 8; ++i)
        {
            if (i == 0)
                direct = throughChain = directWrites = chainWrites = 0;

            midi.clear();
            chain_testing::addBlockMidi (midi, i + 4, 512);
            {
                testing_support::ScopedAllocationCounter counter;
                slot->getEffect()->getInstance()->processBlock (buffer, midi);
                direct += counter.count();
                directWrites += counter.writes();
            }

            // Refilled with the same pattern, since processing may change the buffer it is given.
            // Both paths must see the same events for their totals to be comparable, and the
            // filling stays outside the counter's scope.
            midi.clear();
            chain_testing::addBlockMidi (midi, i + 4, 512);
            {
                testing_support::ScopedAllocationCounter counter;
                // Counted along with processBlock, because handling the parameters for a block is
                // part of the chain's cost; the direct path has no equivalent.
                host->updateParams (midi);
                host->processBlock (buffer, midi);
                throughChain += counter.count();
                chainWrites += counter.writes();
            }
        } });
    audio.join();

    EXPECT_EQ (throughChain, direct);
    EXPECT_EQ (chainWrites, directWrites);
}

TEST_F (ChainHostingTest, InstrumentsGetNoInputBus)
{
    // The last argument marks the description as an instrument whatever the scan said. The plain
    // effect in slot 1 is the counterpart that must keep its two inputs.
    auto instrument = loadInto (0, addKnownPlugin (fixtureBundle ("FixtureInstrument"), true, true));
    auto effect = loadInto (1, addKnownPlugin (fixtureBundle ("FixtureHz"), true));

    EXPECT_EQ (instrument->getEffect()->getInstance()->getTotalNumInputChannels(), 0);
    EXPECT_EQ (instrument->getEffect()->getInstance()->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (effect->getEffect()->getInstance()->getTotalNumInputChannels(), 2);
}

TEST_F (ChainHostingTest, PluginThatCannotBeCreatedLeavesTheSlotAsItWas)
{
    auto slot = loadInto (0, addKnownPlugin (fixtureBundle ("FixtureHz"), true));
    const auto before = slot->getEffect()->getIdentifier();

    // A stale list entry: the bundle holds no plug-in of this id, so creating it fails.
    juce::PluginDescription broken;
    broken.name = broken.descriptiveName = "FixtureBroken";
    broken.pluginFormatName = "VST3";
    broken.fileOrIdentifier = fixtureBundle ("FixtureOnOff").getFullPathName();
    broken.uniqueId = broken.deprecatedUid = 0x4242;
    shared->knownPlugins.addType (broken);

    slot->setDescription (broken, false);
    // The alert is the signal to wait for: the old plug-in stays loaded throughout, so the slot's
    // own state would not show that the attempt has ended.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return alerts.texts.size() == 1; }));
    EXPECT_TRUE (alerts.texts[0].startsWith ("Sorry, Plugin cannot load.\n\n"));
    EXPECT_EQ (slot->getEffect()->getIdentifier(), before);
    EXPECT_TRUE (slot->hasPluginLoaded());

    // Asking again tries again.
    slot->setDescription (broken, false);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return alerts.texts.size() == 2; }));
}

//==============================================================================
/** Runs a fixed signal through a chain from a fresh start. */
std::vector<float> render (EffectsHost& chain)
{
    constexpr int n = 512;
    chain.prepareToPlay (48000.0, n);
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, n);
    juce::MidiBuffer midi;
    // The fixed seed gives every render the same input, which comparing two chains sample by
    // sample depends on.
    juce::Random random (7);

    // Ten blocks of noise between -0.25 and 0.25, then thirty of silence, so the reverb's tail is
    // compared as well.
    for (int b = 0; b < 40; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, b < 10 ? random.nextFloat() * 0.5f - 0.25f : 0.0f);

        chain.processBlock (buffer, midi);
        // The left block is followed by the right block, not interleaved. Both renders share this
        // layout, so equal indices mean the same channel and moment.
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        out.insert (out.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
    }

    return out;
}

/** Silent blocks until ramps have settled and any module has finished loading its state. */
void settle (EffectsHost& chain)
{
    chain.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> silence (2, 512);
    juce::MidiBuffer midi;

    const auto run = [&] (int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            // The chain writes its output into this buffer. Without clearing, each block would
            // feed the previous output back in.
            silence.clear();
            chain.processBlock (silence, midi);
        }
    };

    run (10);

    // Slots without a native module are passed over. Each poll also processes one block, so that
    // audio and messages both advance while a module loads.
    for (int i = 0; i < chain.getNumSlots(); ++i)
        if (auto* module = chain.getEffect (i)->getNativeModule())
            testing_support::runMessageLoopUntil ([&]
                                                  { run (1); return ! module->isLoadInProgress() && ! module->isBusy(); });

    // Further blocks after the wait, for ramps that a finished load may have started.
    run (20);
}

TEST_F (ChainHostingTest, ChainRoundTripsThroughTheHostStateAndSoundsTheSame)
{
    ASSERT_TRUE (plateReverb.exists()) << "install Debian's dragonfly-reverb-vst (scripts/setup does)";
    const auto fixture = addKnownPlugin (fixtureBundle ("FixtureHz"), true);
    const auto reverb = addKnownPlugin (plateReverb, false);
    ASSERT_TRUE (reverb.name.isNotEmpty());

    auto original = std::make_unique<ChainProcessor>();
    auto* chainA = original->getEffectsHost();
    // Works on the original's chain, whereas loadInto is tied to the fixture's host. Each slot is
    // loaded once here, so no identifier has to be compared.
    const auto loadSlot = [&] (int i, const juce::PluginDescription& d)
    {
        auto slot = chainA->getSlot (i);
        slot->setDescription (d, true);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                           { return slot->hasPluginLoaded(); }))
            << d.name;
    };

    loadSlot (0, fixture);
    loadSlot (1, reverb);
    loadSlot (2, gainDescription());
    ASSERT_TRUE (testing_support::deliverPostedMessages());

    // Settings away from the defaults, so only a restored state sounds the same.
    chainA->getEffect (0)->getInstance()->getParameters()[0]->setValueNotifyingHost (0.6f);
    chainA->getEffect (1)->getMixParam().setUnnormalisedValue (70.0f);
    chainA->getEffect (2)->ObjectWithParamArray::getParam (0)->setValueInternal (0.3f, true);
    ASSERT_TRUE (testing_support::waitForHandOff (*original));
    ASSERT_TRUE (testing_support::deliverPostedMessages());

    // A host edit reaches a VST3 processor with its next block; silent blocks keep the reverb empty.
    settle (*chainA);

    juce::MemoryBlock state;
    original->getStateInformation (state);

    auto restored = std::make_unique<ChainProcessor>();
    restored->setStateInformation (state.getData(), (int) state.getSize());
    auto* chainB = restored->getEffectsHost();
    // Restoring goes on after setStateInformation returns, so the message loop runs until the load
    // has ended and all three slots hold an instance.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return ! restored->isLoadInProgress() && chainB->getEffect (0)->hasInstance() && chainB->getEffect (1)->hasInstance()
                                                                && chainB->getEffect (2)->hasInstance(); }));
    ASSERT_TRUE (testing_support::waitForHandOff (*restored));
    ASSERT_TRUE (testing_support::deliverPostedMessages());

    EXPECT_EQ (chainB->getEffect (0)->getIdentifier(), fixture.createIdentifierString());
    EXPECT_EQ (chainB->getEffect (1)->getIdentifier(), reverb.createIdentifierString());
    EXPECT_TRUE (chainB->getEffect (2)->isNative());
    EXPECT_NEAR (chainB->getEffect (0)->getInstance()->getParameters()[0]->getValue(), 0.6f, 1.0e-4f);

    // The first chain was settled before its state was taken; the restored one needs the same
    // before the two are compared.
    settle (*chainB);
    const auto a = render (*chainA);
    const auto b = render (*chainB);
    ASSERT_EQ (a.size(), b.size());

    double energy = 0.0, difference = 0.0;

    for (size_t i = 0; i < a.size(); ++i)
    {
        energy += (double) a[i] * a[i];
        difference += ((double) a[i] - b[i]) * ((double) a[i] - b[i]);
    }

    // Keeps two nearly silent chains from passing. For scale, the noise alone carries about 0.25 *
    // 0.25 / 3 * 10240 samples = 213.
    EXPECT_GT (energy, 1.0);
    // Measured relative to the signal: a factor of 1.0e-6 in energy puts the difference at least
    // 60 dB below the sound.
    EXPECT_LT (difference, energy * 1.0e-6) << "the reloaded chain sounds different";

    restored.reset();
    original.reset();
}

//==============================================================================
TEST_F (ChainHostingTest, LoadingAndUnloadingNeverStallsOrAllocatesOnTheAudioThread)
{
    // Plug-ins that do not allocate in their own processing, so every count is the chain's.
    const auto reverb = addKnownPlugin (plateReverb, false);
    const auto eq = addKnownPlugin (threeBandEq, false);
    ASSERT_TRUE (eq.name.isNotEmpty() && reverb.name.isNotEmpty());

    host->getSlot (2);
    host->prepareToPlay (48000.0, 512);
    loadInto (0, gainDescription()); // one slot always busy

    // A slot that stays while the others change; the host automates its plug-in on the audio thread.
    auto steady = loadInto (3, eq);
    // Raw pointers into slot 3, used on the audio thread and again after the join. They hold
    // because the rounds below change slots 1 and 2 only.
    auto* automated = steady->getEffect()->getInstance()->getParameters()[0];
    auto* automatedProxy = steady->getEffect()->ObjectWithParamArray::getParam (0);

    std::atomic<bool> stop { false };
    // The maxima are updated by a separate load and store, which is enough because the audio
    // thread is their only writer.
    std::atomic<double> longestMs { 0.0 }, longestCpuMs { 0.0 };
    std::atomic<size_t> allocations { 0 }, writes { 0 };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
                       {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        juce::Random random (3);

        // First block outside the count: it sizes what the chain keeps.
        host->processBlock (buffer, midi);

        for (int block = 0; ! stop.load(); ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 0.2f - 0.1f);

            midi.clear();
            chain_testing::addBlockMidi (midi, block, 512);

            const auto start = juce::Time::getHighResolutionTicks();
            const auto cpuStart = testing_support::threadCpuSeconds();
            {
                // Opened after the audio and MIDI buffers are filled, so only the automation and
                // the chain's own calls are counted.
                testing_support::ScopedAllocationCounter counter;
                // Steps from 0 to 63/64 and starts over, so the value changes with every block.
                // Whatever listeners do on this thread falls within the count.
                automated->setValueNotifyingHost ((float) (block % 64) / 64.0f);
                host->updateParams (midi);
                host->processBlock (buffer, midi);
                allocations += counter.count();
                writes += counter.writes();
            }
            const auto cpuMs = (testing_support::threadCpuSeconds() - cpuStart) * 1000.0;
            const auto ms = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1000.0;

            if (ms > longestMs.load())
                longestMs = ms;

            if (cpuMs > longestCpuMs.load())
                longestCpuMs = cpuMs;

            ++blocks;
            // A block of 512 samples lasts about 10.7 ms at 48 kHz, so a 2 ms pause gives more
            // blocks, and more overlap with the loads, than real time would.
            std::this_thread::sleep_for (std::chrono::microseconds (2000));
        } });

    // Slot 1 is emptied in each round, while slot 2 swaps directly between the equaliser and the
    // gain. Both loading into an empty slot and replacing a plug-in thus happen under running
    // audio.
    for (int round = 0; round < 8; ++round)
    {
        loadInto (1, round % 2 == 0 ? reverb : eq);
        loadInto (2, round % 2 == 0 ? eq : gainDescription());
        host->getSlot (1)->unloadPlugin();
        testing_support::runMessageLoopUntil ([&]
                                              { return ! host->getSlot (1)->hasPluginLoaded(); });
        DeferredRelease::collect();
    }

    stop = true;
    audio.join();

    std::cout << "[ measured ] longest chain block while loading: " << longestMs.load() << " ms (" << longestCpuMs.load()
              << " ms of processor time) over " << blocks.load() << " blocks of 512 samples at 48 kHz" << std::endl;
    // Zero allocations would mean little if the audio thread had hardly run.
    EXPECT_GT (blocks.load(), 20);
    // On a quiet machine the longest block stays well under 2 ms; a block that made or
    // prepared a plug-in itself would spend as long as creating one, tens of milliseconds
    // or more. Counted in the audio thread's processor time, which a loaded machine does
    // not stretch; a sanitizer build's code runs several times slower throughout.
   #if defined (__SANITIZE_THREAD__) || defined (__SANITIZE_ADDRESS__)
    EXPECT_LT (longestCpuMs.load(), 30.0);
   #else
    EXPECT_LT (longestCpuMs.load(), 25.0);
   #endif
    EXPECT_EQ (allocations.load(), 0u);
    EXPECT_EQ (writes.load(), 0u);

    // The automation reached the steady slot's proxy from the message thread.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return std::abs (automatedProxy->getValue() - automated->getValue()) < 1.0e-6f; }));
}

TEST_F (ChainHostingTest, LargePluginsLoadAndUnloadWhileMidiArrivesEveryBlock)
{
    // The first load of a plug-in with many parameters into a slot grows the slot's
    // proxies and macros while the audio thread walks them for every block that
    // carries MIDI. Each round starts from a fresh chain, so every round grows them.
    const auto large = addKnownPlugin (fixtureBundle ("FixtureLarge"), true);
    const auto twelve = addKnownPlugin (fixtureBundle ("FixtureTwelve"), true);
    ASSERT_TRUE (large.name.isNotEmpty() && twelve.name.isNotEmpty());

    constexpr int blockSize = 256;
    const auto deadline = juce::Time::getMillisecondCounter() + 3000;
    int rounds = 0, loads = 0, blocksInAll = 0;

    // Runs at least three rounds, however slow the machine, and then goes on until three seconds
    // have passed. The time is looked at only between rounds.
    for (; rounds < 3 || juce::Time::getMillisecondCounter() < deadline; ++rounds)
    {
        host = std::make_unique<EffectsHost> (nullptr);
        host->prepareToPlay (48000.0, blockSize);

        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 };

        std::thread audio ([&]
                           {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            midi.ensureSize (4096);
            juce::Random random (11);

            for (int block = 0; ! stop.load(); ++block)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (c, i, random.nextFloat() * 0.2f - 0.1f);

                midi.clear();
                chain_testing::addBlockMidi (midi, block, blockSize);
                host->updateParams (midi);
                host->processBlock (buffer, midi);
                blocks = block + 1;
                // Yields rather than sleeps, so blocks follow closely and are more likely to meet
                // a slot while it grows.
                std::this_thread::yield();
            } });

        // The audio thread is running: a failed check must not leave before it is stopped.
        for (int s = 0; s < 6; ++s)
        {
            // Slots 0 to 3 and 5 take the large plug-in and slot 4 the one with twelve parameters.
            // Each odd step then empties the slot before it, so slots 0, 2 and 4 are unloaded
            // while 1, 3 and 5 stay loaded until the chain is destroyed.
            const bool isLarge = s != 4;
            auto slot = loadInto (s, isLarge ? large : twelve);
            // The slot's own count may trail the node's after a load, so the test waits until the
            // two match.
            EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                               { return slot->getNumParams() == slot->getEffect()->getNumParams(); }));
            EXPECT_GE (slot->getEffect()->getNumParams(), isLarge ? 120 : 12);
            ++loads;

            if (s % 2 == 1)
            {
                auto other = host->getSlot (s - 1);
                other->unloadPlugin();
                EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                                   { return ! other->hasPluginLoaded(); }));
            }
        }

        testing_support::runMessageLoopUntil ([&] { return blocks.load() > 5; }); // however slowly a loaded machine runs them
        stop = true;
        audio.join();
        EXPECT_GT (blocks.load(), 5);
        blocksInAll += blocks.load();

        // Only after the join, since the audio thread uses the host without owning it. Collecting
        // in each round keeps released plug-ins from piling up across rounds.
        host.reset();
        DeferredRelease::collect();
    }

    std::cout << "[ measured ] " << loads << " loads in " << rounds << " fresh chains over " << blocksInAll << " blocks with MIDI" << std::endl;
}
} // namespace

} // namespace effects_chain_hosting_tests
