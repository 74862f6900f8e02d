#include "CycleClock.h"

#include <chrono>
#include <mutex>

#if BRINDLEX_CYCLE_COUNTER
 #include <cpuid.h>
#endif

std::atomic<double> CycleClock::secondsPerCount { 0.0 };

namespace
{
#if BRINDLEX_CYCLE_COUNTER
/** The counter keeps one rate through frequency changes and sleep states. */
bool counterIsInvariant() noexcept
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;

    if (__get_cpuid (0x80000000u, &eax, &ebx, &ecx, &edx) == 0 || eax < 0x80000007u)
        return false;

    if (__get_cpuid (0x80000007u, &eax, &ebx, &ecx, &edx) == 0)
        return false;

    return (edx & (1u << 8)) != 0;
}

/** Counter steps against steady-clock time over a few milliseconds; both ends are read
    back to back, so a pre-emption between them shows as a pair far apart and is read again. */
double measureSecondsPerCount()
{
    using Clock = std::chrono::steady_clock;

    auto readPair = []
    {
        for (int attempt = 0;; ++attempt)
        {
            const auto before = Clock::now();
            const auto count = __rdtsc();
            const auto after = Clock::now();

            if (after - before < std::chrono::microseconds (20) || attempt >= 100)
                return std::pair { before + (after - before) / 2, count };
        }
    };

    const auto first = readPair();

    while (Clock::now() - first.first < std::chrono::milliseconds (5))
    {
    }

    const auto last = readPair();
    const auto counts = (double) (last.second - first.second);
    const auto seconds = std::chrono::duration<double> (last.first - first.first).count();

    // Anything outside 100 MHz – 20 GHz is not a counter worth trusting.
    if (counts <= 0.0 || seconds <= 0.0)
        return 0.0;

    const auto rate = counts / seconds;
    return rate > 1.0e8 && rate < 2.0e10 ? 1.0 / rate : 0.0;
}
#endif
} // namespace

void CycleClock::calibrate()
{
   #if BRINDLEX_CYCLE_COUNTER
    static std::once_flag once;
    std::call_once (once, []
    {
        if (counterIsInvariant())
            secondsPerCount.store (measureSecondsPerCount(), std::memory_order_relaxed);
    });
   #endif
}
