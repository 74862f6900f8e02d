#include "AllocationCounter.h"

#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <new>

namespace
{
thread_local bool countingEnabled = false;
thread_local std::size_t allocationCount = 0;

// BRINDLEX_TRACE_ALLOCATIONS=1 prints where a counted allocation came from.
void traceAllocation()
{
    static const bool enabled = std::getenv ("BRINDLEX_TRACE_ALLOCATIONS") != nullptr;

    if (! enabled)
        return;

    countingEnabled = false;
    void* frames[24];
    const int n = backtrace (frames, 24);
    std::fputs ("counted allocation:\n", stderr);
    backtrace_symbols_fd (frames, n, 2);
    countingEnabled = true;
}

void* allocate (std::size_t size)
{
    if (countingEnabled)
    {
        ++allocationCount;
        traceAllocation();
    }

    if (size == 0)
        size = 1;

    for (;;)
    {
        if (auto* p = std::malloc (size))
            return p;

        if (auto handler = std::get_new_handler())
            handler();
        else
            throw std::bad_alloc();
    }
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (countingEnabled)
        ++allocationCount;

    const auto align = static_cast<std::size_t> (alignment);
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

    if (auto* p = std::aligned_alloc (align, rounded))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace testing_support
{
ScopedAllocationCounter::ScopedAllocationCounter() noexcept
    : startCount (allocationCount), wasCounting (countingEnabled)
{
    countingEnabled = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter() noexcept
{
    countingEnabled = wasCounting;
}

std::size_t ScopedAllocationCounter::count() const noexcept
{
    return allocationCount - startCount;
}

std::size_t countedAllocationsOnThisThread() noexcept
{
    return allocationCount;
}
} // namespace testing_support
