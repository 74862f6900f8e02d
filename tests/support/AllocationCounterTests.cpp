/*
 * Checks the counter from both sides: the entry points it must see, and the calls it must leave
 * out, such as try-locks, other threads' work and anything outside its scope. Objects a test needs
 * are mostly set up before its counter, so that only the calls under test move the tallies. The
 * mutex watch is process-wide, so its test switches it off again at the end.
 */
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace allocation_counter_tests
{
using testing_support::ScopedAllocationCounter;

namespace
{
// Keeps the optimiser from dropping an allocation whose result is unused.
void keep (void* p) noexcept
{
    // Emits no instruction, but tells the compiler that the pointer is used and memory may change,
    // so a paired malloc and free cannot be removed.
    asm volatile ("" : : "g"(p) : "memory");
}
} // namespace

TEST (AllocationCounter, SeesEveryAllocationEntryPoint)
{
    struct Case
    {
        const char* name;
        std::function<void()> run;
    };

    // Built before any counter exists, so the vector's and the functions' own allocations stay
    // out. The realloc case starts from null to allocate through that entry point alone.
    const std::vector<Case> cases {
        { "operator new", [] { auto p = std::make_unique<int> (1); keep (p.get()); } },
        { "malloc", [] { auto* p = std::malloc (32); keep (p); std::free (p); } },
        { "calloc", [] { auto* p = std::calloc (4, 32); keep (p); std::free (p); } },
        { "realloc", [] { auto* p = std::realloc (nullptr, 64); keep (p); std::free (p); } },
        { "aligned_alloc", [] { auto* p = std::aligned_alloc (64, 128); keep (p); std::free (p); } },
        { "posix_memalign", [] {
             void* p = nullptr;
             EXPECT_EQ (posix_memalign (&p, 64, 128), 0);
             keep (p);
             std::free (p);
         } },
        { "memalign", [] { auto* p = memalign (64, 128); keep (p); std::free (p); } },
        { "juce::HeapBlock with clear", [] { juce::HeapBlock<float> block (256, true); keep (block.get()); } },
    };

    for (const auto& c : cases)
    {
        // A new counter for each case starts again from zero. The check on allocations is a lower
        // bound, since a case may make more than one.
        const ScopedAllocationCounter counter;
        c.run();
        EXPECT_GE (counter.count(), 1u) << c.name;
        EXPECT_EQ (counter.locks(), 0u) << c.name;
        EXPECT_EQ (counter.writes(), 0u) << c.name;
    }
}

// The containers behind audio and MIDI buffers allocate through malloc and
// realloc, which an operator-new-only count does not see.
TEST (AllocationCounter, SeesJuceContainerAllocations)
{
    juce::AudioBuffer<float> buffer;
    juce::Array<int> array;
    // Too long for the bytes a MidiMessage can store within itself, so the message has to
    // allocate.
    const juce::uint8 sysexBody[38] {};
    std::unique_ptr<juce::MidiMessage> sysex;

    const ScopedAllocationCounter counter;
    buffer.setSize (2, 8192);
    const auto afterBuffer = counter.count();

    // The array starts empty and has to grow on the way to 1000 items, which moves the count past
    // the buffer's.
    for (int i = 0; i < 1000; ++i)
        array.add (i);
    const auto afterArray = counter.count();

    sysex = std::make_unique<juce::MidiMessage> (juce::MidiMessage::createSysExMessage (sysexBody, 38));
    const auto afterSysex = counter.count();

    EXPECT_GE (afterBuffer, 1u);
    EXPECT_GT (afterArray, afterBuffer);
    EXPECT_GE (afterSysex, afterArray + 2); // the unique_ptr and the message's heap data
}

TEST (AllocationCounter, SeesBlockingLocksButNotTryLocks)
{
    juce::CriticalSection juceLock;
    std::mutex standardMutex;

    const ScopedAllocationCounter counter;
    {
        // A try-lock goes through pthread_mutex_trylock, which is not interposed, so the count
        // stays at 0 even though the lock is taken.
        const juce::ScopedTryLock tryLock (juceLock);
        EXPECT_TRUE (tryLock.isLocked());
    }
    EXPECT_EQ (counter.locks(), 0u);

    { const juce::ScopedLock lock (juceLock); }
    EXPECT_EQ (counter.locks(), 1u);

    { const std::lock_guard<std::mutex> lock (standardMutex); }
    EXPECT_EQ (counter.locks(), 2u);
    EXPECT_EQ (counter.count(), 0u);
}

TEST (AllocationCounter, AWatchedLockCountsEveryThreadsCallsOnItAndNoOther)
{
    juce::CriticalSection watched, other;
    testing_support::watchLockCalls (&watched);

    // Joined at once, so its calls are complete before the count is read. Only its first lock
    // counts.
    std::thread ([&]
    {
        { const juce::ScopedLock lock (watched); }
        { const juce::ScopedLock lock (other); }
        const juce::ScopedTryLock tryLock (watched);
    }).join();

    { const juce::ScopedLock lock (watched); }
    EXPECT_EQ (testing_support::watchedLockCalls(), 2u) << "one call on each thread; neither the other lock nor a try";

    // A thread that waits for the lock is seen before it gets it.
    std::thread waiter;
    {
        const juce::ScopedLock held (watched);
        // Read after this thread's own lock has been counted, so only the waiter can raise the
        // number further.
        const auto before = testing_support::watchedLockCalls();
        waiter = std::thread ([&] { const juce::ScopedLock lock (watched); });

        // Succeeds while the lock is still held here, because the hook counts the call before it
        // blocks.
        EXPECT_TRUE (testing_support::waitUntil ([&] { return testing_support::watchedLockCalls() > before; }));
    }
    // Has to come after the scope that holds the lock; joining inside it would wait forever for a
    // thread that cannot get the lock.
    waiter.join();

    testing_support::watchLockCalls (nullptr);
    { const juce::ScopedLock lock (watched); }
    EXPECT_EQ (testing_support::watchedLockCalls(), 0u);
}

TEST (AllocationCounter, SeesWrites)
{
    int fds[2];
    ASSERT_EQ (pipe (fds), 0);

    {
        const ScopedAllocationCounter counter;
        const char byte = 1;
        // One byte fits in the pipe's buffer, so the write returns although nobody reads.
        EXPECT_EQ (write (fds[1], &byte, 1), 1);
        EXPECT_EQ (counter.writes(), 1u);
        EXPECT_EQ (counter.count(), 0u);
    }

    close (fds[0]);
    close (fds[1]);
}

TEST (AllocationCounter, CountsOnlyTheFlaggedThreadAndOnlyInScope)
{
    const ScopedAllocationCounter counter;

    std::thread other ([] {
        auto* p = std::malloc (100);
        keep (p);
        std::free (p);
        juce::CriticalSection lock;
        const juce::ScopedLock sl (lock);
    });
    other.join();

    std::thread quiet ([] {
        for (int i = 0; i < 100; ++i)
        {
            auto* p = std::malloc (100);
            keep (p);
            std::free (p);
        }
    });
    // Taken after the thread was created, because std::thread allocates its state on the creating
    // thread and that is rightly counted here. The 100 allocations inside the new thread must not
    // move it.
    const auto beforeJoin = counter.count();
    quiet.join();
    EXPECT_EQ (counter.count(), beforeJoin) << "another thread's allocations were counted";

    {
        const ScopedAllocationCounter inner;
        // The tally is already above zero by now; the inner counter reads 0 because it subtracts
        // its own starting value.
        EXPECT_EQ (inner.count(), 0u);
    }

    const auto beforeOuterOnly = counter.count();
    auto* p = std::malloc (10);
    keep (p);
    std::free (p);
    // Exactly one more: the malloc counts and the free does not.
    EXPECT_EQ (counter.count(), beforeOuterOnly + 1) << "an inner scope ended the outer one's counting";
}

} // namespace allocation_counter_tests
