#include "base/CoarseClock.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

namespace coarse_clock_tests
{
TEST (CoarseClock, ReadsTheFineClocksTimeNeverAheadOfItAndAtMostATickBehind)
{
    // A read between two fine reads lies between them, less the coarse clock's lag
    // (one system tick, a few ms); other units or another clock would miss by far more.
    const auto lagAllowed = juce::Time::getHighResolutionTicksPerSecond() / 20; // 50 ms

    for (int i = 0; i < 1000; ++i)
    {
        const auto before = juce::Time::getHighResolutionTicks();
        const auto coarse = CoarseClock::ticks();
        const auto after = juce::Time::getHighResolutionTicks();

        ASSERT_LE (coarse, after) << "read " << i;
        ASSERT_GE (coarse, before - lagAllowed) << "read " << i;
    }
}

TEST (CoarseClock, MovesOnWithTime)
{
    const auto first = CoarseClock::ticks();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + testing_support::patientWaitMs;
    auto latest = first;

    while (latest == first && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        juce::Thread::sleep (1);
        latest = CoarseClock::ticks();
    }

    EXPECT_GT (latest, first);
}

} // namespace coarse_clock_tests
