/*
 * Checks how slots leave and join the end of an effects chain, above all while a block is being
 * processed. One test parks a second thread inside the last slot's plug-in, removes that slot, and
 * follows a weak reference and a destruction flag to see when both are freed. Freeing needs the
 * message loop to run and DeferredRelease::collect to be called, so the tests do both by hand. The
 * other test empties the chain and fills it up to its limit.
 */
#include <gtest/gtest.h>

#include "ChainTestSupport.h"

#include "base/DeferredRelease.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <thread>

namespace slot_removal_tests
{
using namespace chain_testing;

namespace
{
/** A stand-in plug-in that, when asked, stays inside its block until let go. */
class HoldingInstance : public CountingInstance
{
public:
    using CountingInstance::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        if (hold.load())
        {
            // Set before the wait starts, so the test thread knows the block has reached the
            // plug-in.
            inside = true;

            while (hold.load())
                std::this_thread::yield();
        }

        CountingInstance::processBlock (buffer, midi);
    }

    // Atomic because the test thread and the audio thread both use them without a lock.
    std::atomic<bool> hold { false }, inside { false };
};

class SlotRemovalTest : public testing_support::TempDataFolderTest
{
protected:
    void SetUp() override { host = std::make_unique<EffectsHost> (nullptr); }

    void TearDown() override
    {
        // The host goes first, so that whatever it hands over for later release is there when the
        // loop runs and collect is called.
        host.reset();
        testing_support::runMessageLoopFor (20);
        DeferredRelease::collect();
    }

    std::unique_ptr<EffectsHost> host;
};
} // namespace

TEST_F (SlotRemovalTest, TheLastSlotGoesUnloadedAndIsFreedOnlyOnceTheAudioThreadHasLeftIt)
{
    auto instance = std::make_unique<HoldingInstance>();
    auto* plugin = instance.get();
    std::atomic<bool> pluginDestroyed { false };
    plugin->onDestroy = [&] { pluginDestroyed = true; };
    host->getSlot (2)->getEffect()->adoptInstance (std::move (instance), "holding");
    host->prepareToPlay (44100.0, 256);
    ASSERT_EQ (host->getNumSlots(), 3);

    // A weak reference does not keep the slot alive, so it turns null when the slot is really
    // freed.
    juce::WeakReference<PluginReferencer> lastSlot (host->getSlot (2).get());
    plugin->hold = true;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        buffer.clear();
        host->processBlock (buffer, midi);
    });

    while (! plugin->inside.load())
        std::this_thread::yield();

    // The audio thread is inside the slot's plug-in.
    ASSERT_TRUE (host->removeLastSlot());
    EXPECT_EQ (host->getNumSlots(), 2);
    EXPECT_EQ (host->getEffect (2), nullptr);

    // Gives the release a real chance to happen too early; without this the two checks below would
    // prove little.
    testing_support::runMessageLoopFor (30);
    DeferredRelease::collect();
    EXPECT_NE (lastSlot.get(), nullptr) << "still in use by the block in progress";
    EXPECT_FALSE (pluginDestroyed.load());

    // Must come before the join, since the audio thread spins until hold is false.
    plugin->hold = false;
    audio.join();

    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        DeferredRelease::collect();
        return lastSlot.get() == nullptr && pluginDestroyed.load();
    })) << "let go, with its plug-in, once the block is over";
}

TEST_F (SlotRemovalTest, RemovingStopsAtNoSlotAndTheChainGrowsAgainToTwelve)
{
    while (host->getNumSlots() > 0)
        ASSERT_TRUE (host->removeLastSlot());

    EXPECT_FALSE (host->removeLastSlot());
    EXPECT_EQ (host->getEffect (0), nullptr);

    // After the i-th addition the newest slot has index i - 1.
    for (int i = 1; i <= EffectsHost::maxSlots; ++i)
    {
        ASSERT_TRUE (host->addSlot());
        EXPECT_EQ (host->getNumSlots(), i);
        EXPECT_NE (host->getEffect (i - 1), nullptr);
    }

    EXPECT_FALSE (host->addSlot());
}

} // namespace slot_removal_tests
