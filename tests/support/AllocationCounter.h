#pragma once

#include <cstddef>

namespace testing_support
{
/** Counts, on the calling thread while it is alive, the calls a real-time path
    must not make: heap allocations (operator new and malloc, calloc, realloc,
    aligned_alloc, posix_memalign, memalign, which JUCE's containers use),
    blocking pthread_mutex_lock calls and write calls. The test executables
    interpose those entry points and forward them to the C library (or to a
    sanitizer's runtime), so a block can be checked:

        { ScopedAllocationCounter counter; processBlock(...); EXPECT_EQ (counter.count(), 0u); }

    With BRINDLEX_TRACE_ALLOCATIONS=1 every counted call prints its kind and a
    back-trace to stderr.
*/
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter() noexcept;

    /** Heap allocations counted since construction. */
    std::size_t count() const noexcept;
    /** Blocking mutex locks (pthread_mutex_lock) counted since construction. */
    std::size_t locks() const noexcept;
    /** write() calls counted since construction. */
    std::size_t writes() const noexcept;

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

private:
    std::size_t startAllocations, startLocks, startWrites;
    bool wasCounting;
};

/** Allocations counted so far on this thread while a counter was active. */
std::size_t countedAllocationsOnThisThread() noexcept;

/** From now on counts the pthread_mutex_lock calls, from any thread, on the given
    mutex (a juce::CriticalSection, whose mutex is its only member); null stops. With
    it a test that holds a lock can wait until another thread waits for it. */
void watchLockCalls (const void* mutex) noexcept;
/** The calls counted since watchLockCalls was last given a mutex. */
std::size_t watchedLockCalls() noexcept;
} // namespace testing_support
