#pragma once

#include <juce_core/juce_core.h>

/** Carries float values from one writing thread (the audio thread) to one
    reading thread (a display) without locks. Reference-counted so that a
    processor and the displays that read it can both hold it.

    Through write() the queue holds at most capacity - 2 values; when a block
    does not fit, its oldest values are dropped.
*/
class LockFreeQueue : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<LockFreeQueue>;

    LockFreeQueue();

    /** Empties the queue and sets its capacity. Not safe while reading or writing. */
    void setSize (int capacity);

    /** Producer: appends the newest values of the block that fit; returns how many
        more values write() would take after them. */
    int write (const float* values, int count) noexcept;

    /** Producer: appends one value when the FIFO has room for it, else drops it. */
    bool pushSingle (float value) noexcept;

    /** Consumer: moves up to count values out in order; entries of destination
        beyond those moved are left unchanged. */
    void read (float* destination, int count) noexcept;

    /** Consumer: moves every ready value into a ring starting at writeIndex
        (keeping only the newest ring-full) and returns how many were moved. */
    int readIntoRing (float* ring, int ringLength, int writeIndex) noexcept;

    /** Consumer: as above, but takes only the oldest maxCount ready values (of
        which the newest ring-full goes into the ring) and leaves the rest queued,
        so that two queues read with the same count stay in step. */
    int readIntoRing (float* ring, int ringLength, int writeIndex, int maxCount) noexcept;

    template <typename ArrayType>
    int readIntoRing (ArrayType& ring, int writeIndex) noexcept
    {
        return readIntoRing (ring.data(), (int) ring.size(), writeIndex);
    }

    /** Producer, off the audio thread: a flag every read raises once it has made room
        (null for none), so that a producer holding a full queue can wait for it
        without looking at the queue. Returns once no read is still raising the old one. */
    void setReadMark (std::atomic<bool>* mark) noexcept;

    int getNumReady() const noexcept { return fifo.getNumReady(); }
    int getFreeSpace() const noexcept { return fifo.getFreeSpace(); }
    int getCapacity() const noexcept { return fifo.getTotalSize(); }
    const float* getStorage() const noexcept { return storage.data(); }

    juce::AbstractFifo fifo { 1000 };

private:
    void markRead() noexcept;

    std::vector<float> storage;
    int lastReadEnd = 0;
    juce::SpinLock markLock; // between reads and setReadMark, never taken by the producer
    std::atomic<bool>* readMark = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LockFreeQueue)
};
