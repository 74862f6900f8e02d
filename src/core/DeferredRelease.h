#pragma once

#include <juce_events/juce_events.h>

#include <atomic>

/** Counts the blocks one processor's audio thread has started and finished.
    Every processor registers one with DeferredRelease. */
struct AudioBlockCounter
{
    AudioBlockCounter();
    ~AudioBlockCounter();

    /** Audio thread: brackets every block. Sequentially consistent: a block that
        starts after an object was let go must not read the pointer replaced before. */
    void blockStarted() noexcept { started.fetch_add (1); }
    void blockFinished() noexcept { finished.store (started.load (std::memory_order_acquire), std::memory_order_release); }

    std::atomic<uint64_t> started { 0 }, finished { 0 };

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
