/*
 * Drives the processor from the outside, through the same factory and framework classes a wrapper
 * uses. One test builds it as a standalone program, feeds it audio blocks through the framework's
 * player and follows the internal transport's tempo down to a native effect in the first slot. The
 * other builds it as a VST3 and destroys it on a second thread while the message thread is inside
 * a call that uses it. Both build the processor only once a temporary data folder is in place, and
 * both pump the message loop by hand, because loading and teardown depend on posted messages.
 */
#include "toplevel/BrindlexProcessor.h"
#include "hosting/EffectsHost.h"
#include "hosting/PluginEffect.h"
#include "hosting_unit/ChainTestSupport.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <thread>

namespace plugin_entry_tests
{
namespace
{
/** The part of an audio device the framework's player asks about. */
class StereoDevice : public juce::AudioIODevice
{
public:
    StereoDevice() : AudioIODevice ("Test", "Test") {}

    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return { "L", "R" }; }
    juce::Array<double> getAvailableSampleRates() override { return { rate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    // A bit mask, not a count: 3 has bits 0 and 1 set, which makes two active channels.
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 256;
};
} // namespace

TEST (PluginEntry, TheStandaloneProgramRunsTheInternalTransportThroughTheFrameworksPlayer)
{
    const testing_support::ScopedTempDataFolder dataFolder;
    std::unique_ptr<BrindlexProcessor> processor;

    // As the framework's standalone wrapper creates it.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    // The AudioProcessor constructor reads the wrapper type, so it is set just before creation and
    // put back right after.
    processor.reset (dynamic_cast<BrindlexProcessor*> (createPluginFilter()));
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    ASSERT_NE (processor, nullptr);
    processor->setUsesDefaultPreset (false);

    auto& transport = processor->sharedState().playHead;
    const auto previousBpm = transport.getPosition()->getBpm().orFallback (120.0);
    transport.setBpm (97.0f);
    const juce::ScopeGuard restoreTempo { [&] { transport.setBpm ((float) previousBpm); } };

    auto* chain = processor->getExistingEffectsHost();
    ASSERT_TRUE (chain->loadIntoFreeSlot (chain_testing::gainDescription()));
    auto* slot = chain->getEffect (0);
    // The slot fills asynchronously, so its module may be used only once it is native and no
    // longer busy.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return slot->isNative() && ! slot->isBusyModule(); }));
    ASSERT_TRUE (testing_support::deliverPostedMessages()); // the chain's change message hands new slots the play head

    StereoDevice device;
    juce::AudioProcessorPlayer player;
    // The device comes first, so that the player knows the rate and block size when it is given
    // the processor and can prepare it at once.
    player.audioDeviceAboutToStart (&device);
    player.setProcessor (processor.get());

    juce::AudioBuffer<float> in (2, StereoDevice::blockSize), out (2, StereoDevice::blockSize);
    in.clear();

    for (int block = 0; block < 8; ++block)
    {
        player.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2,
                                                 StereoDevice::blockSize, {});

        // Between callbacks nothing may point at the player's own, short-lived play head.
        ASSERT_EQ (processor->getPlayHead(), &transport) << "block " << block;
    }

    auto* slotHead = slot->getNativeModule()->getPlayHead();
    ASSERT_NE (slotHead, nullptr);
    EXPECT_DOUBLE_EQ (*slotHead->getPosition()->getBpm(), 97.0) << "the slot reads the internal transport";
    // Eight blocks of 256 samples at 48 kHz are about 43 ms, at most some 0.07 quarter notes at 97
    // BPM, so any advance above zero counts.
    EXPECT_GT (*transport.getPosition()->getPpqPosition(), 0.0) << "the program moves its transport";

    // The player holds a plain pointer, so it must let go before the processor is destroyed.
    player.setProcessor (nullptr);
    player.audioDeviceStopped();
    processor.reset();
    testing_support::runMessageLoopFor (20);
    DeferredRelease::collect();
}

// A host may let go of its last reference on a thread of its own while the message
// thread is inside one of the processor's timers or posted calls: no part of the
// processor may go while that call runs (it would find a half-destroyed processor).
TEST (PluginEntry, AHostLettingGoOnItsOwnThreadWaitsForTheMessageThreadsCallToEnd)
{
    const testing_support::ScopedTempDataFolder dataFolder;

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_NE (processor, nullptr);
    testing_support::runMessageLoopFor (50);

    // A plain pointer, so that the call does not read the unique_ptr while the other thread resets
    // it.
    auto* seenByTheCall = processor.get();
    std::atomic<bool> callRunning { false }, released { false }, sawTeardown { false };

    // As a timer of the processor's would: it uses the processor throughout.
    juce::MessageManager::callAsync ([&]
    {
        callRunning = true;

        for (auto end = juce::Time::getMillisecondCounter() + 1500; juce::Time::getMillisecondCounter() < end;)
            if (seenByTheCall->getName() != "Brindlex")
                sawTeardown = true;

        callRunning = false;
    });

    std::thread host ([&]
    {
        // The release has to fall inside the call; earlier, there would be nothing to wait for.
        testing_support::waitUntil ([&] { return callRunning.load(); });

        processor.reset();
        released = true;
    });

    // Pumping here is what runs the posted call. It is an EXPECT because an early return would
    // destroy a thread that is still joinable, which ends the program.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return released.load(); }));
    host.join();
    EXPECT_FALSE (sawTeardown);
}

} // namespace plugin_entry_tests
