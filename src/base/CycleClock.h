#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

#if JUCE_INTEL && (JUCE_GCC || JUCE_CLANG)
 #include <x86intrin.h>
 #define BRINDLEX_CYCLE_COUNTER 1
#else
 #define BRINDLEX_CYCLE_COUNTER 0
#endif

/** Times a stretch of work on the audio thread at a fraction of the fine clock's cost.
    Where the processor's time-stamp counter runs at one rate whatever the core's speed
    and sleep state, a read is one instruction that touches no memory; in a virtual
    machine the fine clock's read can cost tens of nanoseconds, twice in every block.
    The counter's rate is measured once per process against the steady clock, from
    calibrate(); until then, or where there is no such counter, the fine clock is read.
    A span started before calibration is measured with the clock it started on. */
class CycleClock
{
public:
    struct Start
    {
        juce::int64 ticks = 0;
        bool counter = false;
    };

    /** Measures the counter's rate if that has not been done: blocks for a few
        milliseconds the first time, so call it where a block is allowed (prepare). */
    static void calibrate();

    /** Whether spans are measured with the time-stamp counter. */
    static bool usesCounter() noexcept { return secondsPerCount.load (std::memory_order_relaxed) > 0.0; }

    static Start start() noexcept
    {
       #if BRINDLEX_CYCLE_COUNTER
        if (usesCounter())
            return { (juce::int64) __rdtsc(), true };
       #endif

        return { juce::Time::getHighResolutionTicks(), false };
    }

    /** Seconds since the start, never negative (a thread moved between cores whose
        counters differ by a few cycles must not report time running backwards). */
    static double secondsSince (Start s) noexcept
    {
       #if BRINDLEX_CYCLE_COUNTER
        if (s.counter)
            return (double) juce::jmax ((juce::int64) 0, (juce::int64) __rdtsc() - s.ticks)
                   * secondsPerCount.load (std::memory_order_relaxed);
       #endif

        return juce::jmax (0.0, juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - s.ticks));
    }

private:
    // Seconds per counter step once measured; 0 while the fine clock serves.
    static std::atomic<double> secondsPerCount;
};
