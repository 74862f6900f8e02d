#pragma once

#include <ctime>

namespace testing_support
{
/** Seconds of processor time the calling thread has used so far. Unlike the wall
    clock it does not run on while the thread waits for a core on a loaded machine, so
    a test can bound the work something does without timing the machine. */
inline double threadCpuSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}
} // namespace testing_support
