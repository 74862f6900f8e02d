/*
 * Checks the waveform icons twice: computed directly by computeWaveIcons, and through
 * WaveIconWorker, which computes on its own thread and posts the result to the message thread. A
 * callback can therefore run only while a test runs the message loop. The later tests end the
 * owner or the worker at varying moments and check that no callback runs and that the generator is
 * released.
 */
#include "modulation/WaveGenerator.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"
#include "ui/graphs/WaveIconWorker.h"

#include <gtest/gtest.h>

namespace wave_icon_worker_tests
{
namespace
{
class WaveIcons_ : public testing_support::TempDataFolderTest
{
protected:
    // Shared ownership lets a test read use_count to see whether a worker still holds on to the
    // generator.
    std::shared_ptr<WaveGenerator> generator = std::make_shared<WaveGenerator>();
};
} // namespace

TEST_F (WaveIcons_, EachBasicWaveformSpansTheWidthAndAboutNineTenthsOfTheHeight)
{
    const auto icons = computeWaveIcons (generator.get(), 60, 40);

    for (size_t t = 0; t < icons.size(); ++t)
    {
        SCOPED_TRACE (t);
        const auto b = icons[t].getBounds();
        EXPECT_NEAR (b.getX(), 0.0f, 0.01f);
        EXPECT_GT (b.getRight(), 58.0f);
        EXPECT_LE (b.getRight(), 60.0f);
        // Full scale is 0.45 x height either side; band-limited shapes overshoot a little.
        EXPECT_GT (b.getHeight(), 0.8f * 40.0f);
        // Full scale is 2 * 0.45 * 40 = 36, so heights between 32 and 52 are accepted.
        EXPECT_LT (b.getHeight(), 1.3f * 40.0f);
    }

    // With either side at zero there is nothing to draw in, and the paths come back empty.
    for (auto size : { juce::Point<int> (0, 40), juce::Point<int> (60, 0) })
        for (const auto& path : computeWaveIcons (generator.get(), size.x, size.y))
            EXPECT_TRUE (path.isEmpty()) << size.toString();
}

TEST_F (WaveIcons_, TheWorkerDeliversOnTheMessageThreadWhileItsOwnerExists)
{
    juce::Component owner;
    int deliveries = 0;
    WaveIcons received;

    // The callback refers to the locals above, so the worker is declared after them and is
    // destroyed first.
    WaveIconWorker worker (owner, [&] (const WaveIcons& icons)
                           {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        received = icons;
        ++deliveries; });

    worker.request (generator, 50, 20);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return deliveries == 1; }));
    EXPECT_FALSE (received[0].isEmpty());
    // The right edge tells which request a result belongs to: 50 here, 80 after the second
    // request.
    EXPECT_NEAR (received[3].getBounds().getRight(), 50.0f, 1.0f);

    worker.request (generator, 80, 20);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return deliveries == 2; }));
    EXPECT_NEAR (received[3].getBounds().getRight(), 80.0f, 1.0f);
}

// Covers both orders of destruction. The icons are 4000 wide so that the work takes a while, and
// the sleeps of 0, 1 and 2 ms end it at different stages.
TEST_F (WaveIcons_, DestroyingTheOwnerOrTheWorkerMidWorkLeavesNothingBehind)
{
    std::atomic<int> deliveries { 0 };

    // The owner goes first: a result posted for it is dropped on the message thread.
    for (int round = 0; round < 20; ++round)
    {
        auto owner = std::make_unique<juce::Component>();
        WaveIconWorker worker (*owner, [&] (const WaveIcons&)
                               { ++deliveries; });
        worker.request (generator, 4000, 100);
        juce::Thread::sleep (round % 3);
        // The message loop has not run since the request, so no result can have been delivered
        // before the owner goes.
        owner.reset();
        // Waits until the result is really posted; the loop run after it then handles the message
        // with its owner gone.
        testing_support::runMessageLoopUntil ([&]
                                              { return worker.getNumPosted() > 0; });
        testing_support::runMessageLoopFor (5);
    }

    // The worker goes while it computes: its destructor joins the thread.
    for (int round = 0; round < 20; ++round)
    {
        juce::Component owner;
        auto worker = std::make_unique<WaveIconWorker> (owner, [&] (const WaveIcons&)
                                                        { ++deliveries; });
        worker->request (generator, 4000, 100);
        juce::Thread::sleep (round % 3);
        worker.reset();
    }

    testing_support::runMessageLoopFor (50);
    // Zero covers both halves: results for a dead owner and results of a destroyed worker.
    EXPECT_EQ (deliveries.load(), 0);
    EXPECT_EQ (generator.use_count(), 1); // no worker holds the generator any more
}

} // namespace wave_icon_worker_tests
