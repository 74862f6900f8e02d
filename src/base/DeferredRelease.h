#pragma once

#include <juce_events/juce_events.h>

#include <atomic>

/** Counts the blocks one processor's audio thread has started and finished.
    Every processor registers one with DeferredRelease. */
struct AudioBlockCounter
{
    AudioBlockCounter();
    ~AudioBlockCounter();

    /** Audio thread: brackets every block. Sequentially consistent: a block start (this
        store, then loads of published pointers) and a release (a pointer store, then a
        load of this count) each need their store ordered before their load.

        Where the system can fence every running thread of the process at once, a release
        does so and a block start pays only a compiler barrier: releases are rare, blocks
        are not.

        A block inside another block on the same thread (a module in a slot, the chain
        in its processor) skips the fence: a release is stamped with every counter, and
        the outer one's fenced start already orders this thread's loads after the stamp
        or keeps the object until the outer block, which holds this one, has finished. */
    void blockStarted() noexcept
    {
        // Only this processor's audio thread counts, so no locked increment is needed;
        // the fence (paired with the one in DeferredRelease::retain) does the ordering.
        started.store (started.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);

        if (blockDepth++ == 0)
        {
            if (releasesFenceAudioThreads.load (std::memory_order_relaxed))
                std::atomic_signal_fence (std::memory_order_seq_cst);
            else
                std::atomic_thread_fence (std::memory_order_seq_cst);
        }
    }

    /** A release store is enough here: it orders the block's uses of released objects
        before the count that lets them go, and costs no store-buffer drain. */
    void blockFinished() noexcept
    {
        --blockDepth;
        finished.store (started.load (std::memory_order_relaxed), std::memory_order_release);
    }

    std::atomic<uint64_t> started { 0 }, finished { 0 };

    /** Set once, before the first counter exists, when DeferredRelease::retain fences
        every running thread of the process itself. */
    static inline std::atomic<bool> releasesFenceAudioThreads { false };

private:
    /** Blocks of any counter in progress on this thread. */
    static inline thread_local int blockDepth = 0;

    JUCE_DECLARE_NON_COPYABLE (AudioBlockCounter)
};

/** Keeps objects that an audio thread may still be using alive until every
    processor's audio thread has finished the block it was in when the object
    was let go, then drops them on the message thread. So the audio thread never
    frees memory by dropping a last reference. */
namespace DeferredRelease
{
/** Message thread (or any non-audio thread): hands over a reference. */
void retain (juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject> object);

/** Drops every held object whose blocks have passed; returns how many are still held. */
int collect();

/** How many objects are held at the moment. */
int getNumHeld();
} // namespace DeferredRelease
