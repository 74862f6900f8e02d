#include "base/CycleClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace cycle_clock_tests
{
namespace
{
/** Seconds a span measured by the cycle clock lasts, with the steady clock's reading of a
    span around it that a wait of at least `wait` fills. */
struct MeasuredWait
{
    double cycle = 0.0, around = 0.0;
};

MeasuredWait measureWait (std::chrono::milliseconds wait)
{
    using Clock = std::chrono::steady_clock;
    const auto before = Clock::now();
    const auto start = CycleClock::start();
    std::this_thread::sleep_for (wait);
    const auto cycle = CycleClock::secondsSince (start);
    const auto after = Clock::now();
    return { cycle, std::chrono::duration<double> (after - before).count() };
}
} // namespace

TEST (CycleClock, ASpanReadsTheTimeTheSteadyClockSeesBeforeAndAfterCalibration)
{
    // Before calibration the fine clock serves; after, the counter where there is one.
    // Either way a span lies within the steady clock's span around it (less its
    // microsecond ticks) and lasts at least the wait: a rate off by a per cent, or ticks
    // read in the wrong unit, falls outside.
    for (const bool calibrated : { false, true })
    {
        if (calibrated)
            CycleClock::calibrate();

        for (const auto wait : { std::chrono::milliseconds (2), std::chrono::milliseconds (20) })
        {
            const auto m = measureWait (wait);
            const auto waited = std::chrono::duration<double> (wait).count();
            EXPECT_GE (m.cycle, waited * 0.99 - 2.0e-6) << "calibrated " << calibrated << ", " << wait.count() << " ms";
            EXPECT_LE (m.cycle, m.around * 1.01 + 2.0e-6) << "calibrated " << calibrated << ", " << wait.count() << " ms";
        }
    }
}

TEST (CycleClock, ASpanStartedOnOneClockIsReadOnThatClockAndNeverBackwards)
{
    CycleClock::calibrate();

    // A span started on the fine clock while another processor calibrated is read on it.
    const CycleClock::Start fine { juce::Time::getHighResolutionTicks(), false };
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_GE (CycleClock::secondsSince (fine), 0.005 * 0.99 - 2.0e-6);
    EXPECT_LT (CycleClock::secondsSince (fine), 5.0);

    // A start ahead of the reading (a thread moved to a core whose counter lags) reads 0.
    auto ahead = CycleClock::start();
    ahead.ticks += ahead.counter ? (juce::int64) 1 << 40 : juce::Time::getHighResolutionTicksPerSecond() * 100;
    EXPECT_EQ (CycleClock::secondsSince (ahead), 0.0);
}

TEST (CycleClock, UsesTheCounterOnThisMachine)
{
   #if BRINDLEX_CYCLE_COUNTER
    CycleClock::calibrate();
    if (! CycleClock::usesCounter())
        GTEST_SKIP() << "this processor's counter does not keep one rate";
    EXPECT_TRUE (CycleClock::start().counter);
   #else
    GTEST_SKIP() << "no cycle counter on this platform";
   #endif
}

} // namespace cycle_clock_tests
