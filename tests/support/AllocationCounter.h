#pragma once

#include <cstddef>

namespace testing_support
{
/** Counts heap allocations made on the calling thread while it is alive.
    The test executables replace the global operator new to feed it, so a
    real-time path can be checked for allocation-freedom:

        { ScopedAllocationCounter counter; processBlock(...); EXPECT_EQ (counter.count(), 0u); }
*/
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter() noexcept;

    std::size_t count() const noexcept;

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

private:
    std::size_t startCount;
    bool wasCounting;
};

/** Allocations counted so far on this thread while a counter was active. */
std::size_t countedAllocationsOnThisThread() noexcept;
} // namespace testing_support
