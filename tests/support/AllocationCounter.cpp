/*
 * Puts its own versions of the allocation, lock and write functions in front of the real ones. A
 * call goes through note(), which raises a per-thread tally if that thread has counting switched
 * on, and is then forwarded through the table that next() fills on first use.
 * ScopedAllocationCounter flips the switch and reports how far the tallies have moved since it was
 * built. The mutex watch is separate: it is shared by all threads and ignores the switch.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <unistd.h>

// The test executables interpose the C library's allocation, mutex and write
// entry points. Each forwards to the next definition in the lookup order: the C
// library's, or a sanitizer runtime's when one is linked in, so the sanitizer
// builds keep their own allocator and checks.

namespace
{
enum class Kind
{
    allocation,
    lock,
    write
};

// The initial-exec model reads a thread-local at a fixed offset from the thread pointer. Other
// models may allocate a thread's storage on first access, which would re-enter malloc from inside
// its own hook.
#define BRINDLEX_TLS __attribute__ ((tls_model ("initial-exec"))) thread_local

BRINDLEX_TLS bool countingEnabled = false;
// The tallies only grow and are never reset. Counters compare against a starting value, which lets
// scopes nest.
BRINDLEX_TLS std::size_t allocationCount = 0;
BRINDLEX_TLS std::size_t lockCount = 0;
BRINDLEX_TLS std::size_t writeCount = 0;

bool tracingEnabled = false;

std::atomic<const void*> watchedMutex { nullptr };
std::atomic<std::size_t> watchedCalls { 0 };

const char* kindName (Kind kind) noexcept
{
    switch (kind)
    {
        case Kind::allocation: return "allocation";
        case Kind::lock: return "blocking mutex lock";
        case Kind::write: return "write";
    }
    return "";
}

// BRINDLEX_TRACE_ALLOCATIONS=1 prints where a counted call came from.
void trace (Kind kind) noexcept
{
    // Printing a trace can itself allocate, lock or write. With counting left on, note() would
    // call trace() again without end. Switching it back on unconditionally is right because note()
    // gets here only while it is on.
    countingEnabled = false;
    void* frames[24];
    const int n = backtrace (frames, 24);
    std::fprintf (stderr, "counted %s:\n", kindName (kind));
    // Writes straight to stderr's descriptor, without the malloc that backtrace_symbols would
    // need.
    backtrace_symbols_fd (frames, n, 2);
    countingEnabled = true;
}

inline void note (Kind kind) noexcept
{
    if (! countingEnabled)
        return;

    switch (kind)
    {
        case Kind::allocation: ++allocationCount; break;
        case Kind::lock: ++lockCount; break;
        case Kind::write: ++writeCount; break;
    }

    if (tracingEnabled)
        trace (kind);
}

//==============================================================================
using MallocFn = void* (*) (std::size_t);
using CallocFn = void* (*) (std::size_t, std::size_t);
using ReallocFn = void* (*) (void*, std::size_t);
using FreeFn = void (*) (void*);
using AlignedAllocFn = void* (*) (std::size_t, std::size_t);
using PosixMemalignFn = int (*) (void**, std::size_t, std::size_t);
using MutexLockFn = int (*) (pthread_mutex_t*);
using WriteFn = ssize_t (*) (int, const void*, std::size_t);

struct NextFunctions
{
    MallocFn malloc = nullptr;
    CallocFn calloc = nullptr;
    ReallocFn realloc = nullptr;
    FreeFn free = nullptr;
    AlignedAllocFn alignedAlloc = nullptr;
    PosixMemalignFn posixMemalign = nullptr;
    AlignedAllocFn memalign = nullptr;
    MutexLockFn mutexLock = nullptr;
    WriteFn write = nullptr;
};

// Constant-initialised, so these are usable even when an allocation arrives before the program's
// dynamic initialisers have run.
NextFunctions nextFunctions;
bool resolved = false;
bool resolving = false;

// dlsym may allocate while the real allocator is being looked up; those few
// bytes come from here and are never given back.
alignas (64) unsigned char bootstrapArena[4096];
std::size_t bootstrapUsed = 0;

bool isBootstrapPointer (const void* p) noexcept
{
    const auto* bytes = static_cast<const unsigned char*> (p);
    return bytes >= bootstrapArena && bytes < bootstrapArena + sizeof (bootstrapArena);
}

void* bootstrapAllocate (std::size_t size) noexcept
{
    // Rounds up to a multiple of 16 so that the next block stays aligned too: 20 becomes 35 & ~15
    // = 32.
    const auto rounded = (size + 15) & ~std::size_t (15);

    if (bootstrapUsed + rounded > sizeof (bootstrapArena))
        return nullptr;

    auto* p = bootstrapArena + bootstrapUsed;
    bootstrapUsed += rounded;
    return p; // static storage starts zeroed and is never reused
}

template <typename Fn>
Fn lookUp (const char* name) noexcept
{
    // RTLD_NEXT skips this definition. An ordinary lookup could return the hook itself, which
    // would then call itself forever.
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

const NextFunctions& next() noexcept
{
    if (! resolved)
    {
        // Must be set before the first lookup: an allocation made by dlsym then takes the arena
        // path instead of entering next() again.
        resolving = true;
        NextFunctions f;
        f.malloc = lookUp<MallocFn> ("malloc");
        f.calloc = lookUp<CallocFn> ("calloc");
        f.realloc = lookUp<ReallocFn> ("realloc");
        f.free = lookUp<FreeFn> ("free");
        f.alignedAlloc = lookUp<AlignedAllocFn> ("aligned_alloc");
        f.posixMemalign = lookUp<PosixMemalignFn> ("posix_memalign");
        f.memalign = lookUp<AlignedAllocFn> ("memalign");
        f.mutexLock = lookUp<MutexLockFn> ("pthread_mutex_lock");
        f.write = lookUp<WriteFn> ("write");

        // A null entry would otherwise surface later as a call through a null pointer.
        if (f.malloc == nullptr || f.calloc == nullptr || f.realloc == nullptr || f.free == nullptr
            || f.alignedAlloc == nullptr || f.posixMemalign == nullptr || f.memalign == nullptr
            || f.mutexLock == nullptr || f.write == nullptr)
            std::abort();

        nextFunctions = f;
        resolving = false;
        resolved = true;
    }

    return nextFunctions;
}

struct TraceSetting
{
    // Only the variable's presence is tested, so any value turns tracing on. Calls made before
    // this initialiser runs are counted but not traced.
    TraceSetting() noexcept { tracingEnabled = std::getenv ("BRINDLEX_TRACE_ALLOCATIONS") != nullptr; }
};
const TraceSetting traceSetting;

//==============================================================================
void* allocate (std::size_t size)
{
    // malloc (0) may return null, which the loop below would take for a failure, while operator
    // new must return a real pointer.
    if (size == 0)
        size = 1;

    for (;;)
    {
        if (auto* p = std::malloc (size))
            return p;

        // A new-handler may free some memory, so malloc is tried again after it returns. The loop
        // ends with a block, or with an exception once no handler is installed or the handler
        // throws.
        if (auto handler = std::get_new_handler())
            handler();
        else
            throw std::bad_alloc();
    }
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc wants a size that is a multiple of the alignment. For 100 bytes at 64: (100 +
    // 63) / 64 * 64 = 128; a size of 0 becomes 64.
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

    if (auto* p = std::aligned_alloc (align, rounded))
        return p;

    throw std::bad_alloc();
}
} // namespace

//==============================================================================
extern "C"
{
void* malloc (std::size_t size) noexcept
{
    // Lookup-time requests are neither noted nor forwarded, since the real malloc is not known
    // yet.
    if (resolving)
        return bootstrapAllocate (size);

    note (Kind::allocation);
    return next().malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    // Comparing by division keeps count * size from wrapping. With size 32 the limit is 4096 / 32
    // = 128, so a count of 200 gives null. The test for zero comes first to avoid dividing by it.
    if (resolving)
        return size != 0 && count > sizeof (bootstrapArena) / size ? nullptr : bootstrapAllocate (count * size);

    note (Kind::allocation);
    return next().calloc (count, size);
}

void* realloc (void* p, std::size_t size) noexcept
{
    if (resolving || isBootstrapPointer (p))
    {
        // Only lookup-time blocks land here; their old size is unknown, so copy
        // what can lie behind them inside the arena.
        auto* moved = resolving ? bootstrapAllocate (size) : malloc (size);

        if (moved != nullptr && p != nullptr)
        {
            // A block starting 1024 bytes into the arena can have at most 3072 bytes behind it, so
            // growing it to 5000 copies 3072 and never reads past the arena.
            const auto available = static_cast<std::size_t> (bootstrapArena + sizeof (bootstrapArena)
                                                             - static_cast<unsigned char*> (p));
            std::memcpy (moved, p, size < available ? size : available);
        }

        return moved;
    }

    note (Kind::allocation);
    return next().realloc (p, size);
}

void free (void* p) noexcept
{
    // The real allocator never handed out arena blocks and must not be given them. Frees are not
    // tallied.
    if (p == nullptr || isBootstrapPointer (p))
        return;

    next().free (p);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    note (Kind::allocation);
    return next().alignedAlloc (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    note (Kind::allocation);
    return next().posixMemalign (result, alignment, size);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    note (Kind::allocation);
    return next().memalign (alignment, size);
}

int pthread_mutex_lock (pthread_mutex_t* mutex) noexcept
{
    // Counted before the call is forwarded, so a thread that is about to block already shows up.
    // This needs no active counter on the calling thread.
    if (watchedMutex.load (std::memory_order_relaxed) == mutex)
        watchedCalls.fetch_add (1);

    note (Kind::lock);
    return next().mutexLock (mutex);
}

// Not noexcept, unlike the hooks above, because write is a thread cancellation point.
ssize_t write (int fd, const void* data, std::size_t size)
{
    note (Kind::write);
    return next().write (fd, data, size);
}
} // extern "C"

//==============================================================================
// operator new goes through malloc above, so it is counted there; replacing it
// keeps the count the same in the sanitizer builds, whose own operator new
// would bypass malloc.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // allocate() reports failure by throwing, as may a new-handler; this form has to turn either
    // into null.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }

// Memory from malloc and from aligned_alloc is released by the same free, so the sized and aligned
// forms can ignore their extra arguments.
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
// Tallies and switch belong to the current thread, so a counter must be built, read and destroyed
// on one thread.
ScopedAllocationCounter::ScopedAllocationCounter() noexcept
    : startAllocations (allocationCount),
      startLocks (lockCount),
      startWrites (writeCount),
      wasCounting (countingEnabled)
{
    countingEnabled = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter() noexcept
{
    // Restores the earlier state instead of switching off, so the end of an inner counter leaves
    // an outer one counting.
    countingEnabled = wasCounting;
}

std::size_t ScopedAllocationCounter::count() const noexcept { return allocationCount - startAllocations; }
std::size_t ScopedAllocationCounter::locks() const noexcept { return lockCount - startLocks; }
std::size_t ScopedAllocationCounter::writes() const noexcept { return writeCount - startWrites; }

std::size_t countedAllocationsOnThisThread() noexcept
{
    return allocationCount;
}

void watchLockCalls (const void* mutex) noexcept
{
    // The old mutex is detached before the reset, so that later calls on it do not go into the new
    // count. Passing null therefore also leaves the count at zero.
    watchedMutex = nullptr;
    watchedCalls = 0;
    watchedMutex = mutex;
}

std::size_t watchedLockCalls() noexcept
{
    return watchedCalls.load();
}
} // namespace testing_support
