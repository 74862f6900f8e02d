/*
 * Moves floats through a fixed circular store whose positions juce::AbstractFifo hands out, in up
 * to two pieces when a span wraps round the end. The producer's calls copy into the store and then
 * publish; the consumer's calls copy out, give the room back and raise the optional read mark.
 * Both readIntoRing forms end in read(), so the mark is raised from one place. setSize() resets
 * positions and storage together, so neither side may be active during it.
 */
#include "LockFreeQueue.h"

LockFreeQueue::LockFreeQueue()
{
    setSize (1000);
}

void LockFreeQueue::setSize (int capacity)
{
    capacity = juce::jmax (1, capacity);
    fifo.setTotalSize (capacity);

    // Grows by half as much again, rounded to a multiple of 8 (1000 gives 1504), and never
    // shrinks, so later size changes often need no allocation.
    if ((int) storage.size() < capacity)
        storage.resize ((size_t) ((capacity + capacity / 2 + 8) / 8 * 8));

    std::fill (storage.begin(), storage.begin() + capacity, 0.0f);
    lastReadEnd = 0;
    markRead(); // emptied: room again
}

int LockFreeQueue::write (const float* values, int count) noexcept
{
    // The fifo already keeps one slot empty and write() leaves one more: an empty queue of 1000
    // takes 998 values here.
    const int room = fifo.getFreeSpace() - 1;

    if (room <= 0 || count <= 0)
        return juce::jmax (0, room);

    if (count > room)
    {
        // With room for 3 and a block of 5, the first 2 values are skipped. Values already queued
        // are never overwritten.
        values += count - room; // keep the newest
        count = room;
    }

    const auto scope = fifo.write (count);

    if (scope.blockSize1 > 0)
        std::copy (values, values + scope.blockSize1, storage.data() + scope.startIndex1);

    if (scope.blockSize2 > 0)
        std::copy (values + scope.blockSize1, values + scope.blockSize1 + scope.blockSize2, storage.data() + scope.startIndex2);

    return room - count;
}

void LockFreeQueue::setReadMark (std::atomic<bool>* mark) noexcept
{
    // Waits out a markRead() in progress, so the old flag may be destroyed once this returns.
    const juce::SpinLock::ScopedLockType sl (markLock);
    readMark = mark;
}

void LockFreeQueue::markRead() noexcept
{
    // The room made is published before the flag: a producer that cleared the flag and
    // then found the queue full either sees this room or sees the flag raised after it.
    std::atomic_thread_fence (std::memory_order_seq_cst);
    const juce::SpinLock::ScopedLockType sl (markLock);

    if (readMark != nullptr)
        readMark->store (true, std::memory_order_release);
}

bool LockFreeQueue::pushSingle (float value) noexcept
{
    // May fill the slot write() leaves free; write() then computes a room of -1 and reports 0.
    if (fifo.getFreeSpace() < 1)
        return false;

    const auto scope = fifo.write (1);
    storage[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = value;
    return true;
}

void LockFreeQueue::read (float* destination, int count) noexcept
{
    if (count <= 0)
        return;

    {
        // Takes fewer than count when fewer are ready. The inner braces end this scope, which
        // frees the slots, before markRead() announces them.
        const auto scope = fifo.read (count); // gives the room back as it goes

        if (scope.blockSize1 > 0)
        {
            std::copy (storage.data() + scope.startIndex1, storage.data() + scope.startIndex1 + scope.blockSize1, destination);
            lastReadEnd = scope.startIndex1 + scope.blockSize1;
        }

        if (scope.blockSize2 > 0)
        {
            std::copy (storage.data() + scope.startIndex2, storage.data() + scope.startIndex2 + scope.blockSize2, destination + scope.blockSize1);
            lastReadEnd = scope.startIndex2 + scope.blockSize2;
        }
    }

    markRead();
}

int LockFreeQueue::readIntoRing (float* ring, int ringLength, int writeIndex) noexcept
{
    return readIntoRing (ring, ringLength, writeIndex, fifo.getNumReady());
}

int LockFreeQueue::readIntoRing (float* ring, int ringLength, int writeIndex, int maxCount) noexcept
{
    if (writeIndex < 0 || ringLength <= 0 || writeIndex >= ringLength || ring == nullptr || maxCount <= 0)
        return 0;

    // Taken once, so values arriving during the copy stay queued for the next call.
    int ready = juce::jmin (fifo.getNumReady(), maxCount);

    if (ready > ringLength)
    {
        // With 10 ready and a ring of 4, the oldest 6 are discarded uncopied; the read below
        // raises the mark for their room too.
        fifo.finishedRead (ready - ringLength); // only the newest ring-full is kept
        ready = ringLength;
    }

    if (ready == 0)
        return 0;

    if (writeIndex + ready > ringLength)
    {
        // A ring of 8 written from index 6 with 5 values takes 2 at the end and 3 from index 0.
        const int first = ringLength - writeIndex;
        read (ring + writeIndex, first);
        read (ring, ready - first);
    }
    else
    {
        read (ring + writeIndex, ready);
    }

    return ready;
}
