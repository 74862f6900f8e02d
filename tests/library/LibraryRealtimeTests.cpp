#include "library/LibraryManager.h"
#include "parameters/MySharedData.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"
#include "toplevel/BrindlexProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace library_realtime_tests
{
namespace
{
TEST (LibraryAndAudio, BlocksNeitherWaitNorAllocateWhileTheLibraryIsLocked)
{
    const testing_support::ScopedTempDataFolder dataFolder;
    BrindlexProcessor p;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs));
    constexpr int blockSize = 256;
    constexpr double rate = 48000.0;
    p.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);

    auto runBlocks = [&] (int count, int firstProgram)
    {
        for (int i = 0; i < count; ++i)
        {
            buffer.clear();
            midi.clear();
            midi.addEvent (juce::MidiMessage::programChange (1, (firstProgram + i) % 8), 0);
            p.processBlock (buffer, midi);
        }
    };

    runBlocks (20, 0); // settles the first blocks' set-up

    // Another thread holds the library's lock all the while, as a long merge would.
    auto& library = p.sharedState().getLibraryManager();
    std::atomic<bool> holding { false }, release { false }, gaveUp { false };
    std::thread holder ([&]
    {
        const juce::ScopedLock sl (library.getLock());
        holding = true;
        const auto since = juce::Time::getMillisecondCounterHiRes();

        // Given up in the end in any case, so that blocks waiting for the lock show as a
        // failure, not as a hang: whatever waited for it finishes only after this.
        while (! release && juce::Time::getMillisecondCounterHiRes() - since < testing_support::patientWaitMs)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        gaveUp = ! release;
    });

    while (! holding)
        std::this_thread::yield();

    std::size_t allocations = 99, locks = 99;
    std::thread audio ([&]
    {
        const testing_support::ScopedAllocationCounter counter;
        runBlocks (200, 3);
        allocations = counter.count();
        locks = counter.locks();
    });
    audio.join();

    const bool waited = gaveUp.load();
    release = true;
    holder.join();

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
    EXPECT_FALSE (waited) << "the blocks finished only once the library's lock was let go";

    // The stepping itself happens on the message thread, which may use the library now.
    testing_support::runMessageLoopFor (testing_support::handOffWaitMs);
}
} // namespace

} // namespace library_realtime_tests
