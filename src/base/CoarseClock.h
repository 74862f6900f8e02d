#pragma once

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD
 #include <time.h>
#endif

/** Ticks of juce::Time::getHighResolutionTicks's own clock and units, read where a few
    milliseconds of lag do not matter (a block's "last ran" stamp against a 100 ms
    silence bound). Where the system keeps a coarse copy of the monotonic clock it is
    read instead, at a tenth of the cost; the value never runs ahead of the fine
    clock and trails it by at most the system tick. Any thread, never blocks. */
namespace CoarseClock
{
inline juce::int64 ticks() noexcept
{
   #if (JUCE_LINUX || JUCE_BSD) && defined (CLOCK_MONOTONIC_COARSE)
    // The fine clock counts microseconds of CLOCK_MONOTONIC on these systems; asked once.
    static const bool microsecondTicks = juce::Time::getHighResolutionTicksPerSecond() == 1000000;

    if (microsecondTicks)
    {
        timespec t;

        if (clock_gettime (CLOCK_MONOTONIC_COARSE, &t) == 0)
            return (juce::int64) t.tv_sec * 1000000 + (juce::int64) t.tv_nsec / 1000;
    }
   #endif

    return juce::Time::getHighResolutionTicks();
}
} // namespace CoarseClock
