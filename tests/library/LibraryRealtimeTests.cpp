#include "library/LibraryManager.h"
#include "parameters/MySharedData.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"
#include "toplevel/BrindlexProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
TEST (LibraryAndAudio, BlocksStayInTimeWithoutAllocatingWhileTheLibraryIsLocked)
{
    const testing_support::ScopedTempDataFolder dataFolder;
    BrindlexProcessor p;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (5000));
    constexpr int blockSize = 256;
    constexpr double rate = 48000.0;
    p.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);

    double totalMs = 0.0;

    auto runBlocks = [&] (int count, int firstProgram, double* longestMs)
    {
        for (int i = 0; i < count; ++i)
        {
            buffer.clear();
            midi.clear();
            midi.addEvent (juce::MidiMessage::programChange (1, (firstProgram + i) % 8), 0);
            const auto start = juce::Time::getMillisecondCounterHiRes();
            p.processBlock (buffer, midi);

            if (longestMs != nullptr)
            {
                const auto took = juce::Time::getMillisecondCounterHiRes() - start;
                *longestMs = std::max (*longestMs, took);
                totalMs += took;
            }
        }
    };

    runBlocks (20, 0, nullptr); // settles the first blocks' set-up

    // Another thread holds the library's lock all the while, as a long merge would.
    auto& library = p.sharedState().getLibraryManager();
    std::atomic<bool> holding { false }, release { false };
    std::thread holder ([&]
    {
        const juce::ScopedLock sl (library.getLock());
        holding = true;
        const auto since = juce::Time::getMillisecondCounterHiRes();

        // Given up after a while, so that a block waiting for the lock shows as a slow block.
        while (! release && juce::Time::getMillisecondCounterHiRes() - since < 3000.0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });

    while (! holding)
        std::this_thread::yield();

    double longestMs = 0.0;
    std::size_t allocations = 99, locks = 99;
    std::thread audio ([&]
    {
        const testing_support::ScopedAllocationCounter counter;
        runBlocks (200, 3, &longestMs);
        allocations = counter.count();
        locks = counter.locks();
    });
    audio.join();

    release = true;
    holder.join();

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
   #if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
    constexpr double slowdown = 4.0; // instrumented code runs several times slower; a wait on the lock is far longer still
   #else
    constexpr double slowdown = 1.0;
   #endif
    // A block that waited for the lock would take the holder's seconds; one preempted on a
    // loaded machine takes milliseconds, and the blocks as a whole stay within their duration.
    EXPECT_LT (longestMs, 1000.0) << "no block waits for the library's lock";
    EXPECT_LT (totalMs, slowdown * 200 * 1000.0 * blockSize / rate) << "the blocks within their own duration";

    // The stepping itself happens on the message thread, which may use the library now.
    testing_support::runMessageLoopFor (testing_support::handOffWaitMs);
}
} // namespace
