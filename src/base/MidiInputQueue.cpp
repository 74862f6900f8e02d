/*
 * Stores each event as a fixed header (length, then time stamp) followed directly by its bytes, in
 * a byte ring that either part may wrap round. push() publishes header and bytes in one step, so
 * read() can treat a visible header as proof that the whole event is there. reserve() must run
 * first: until then every push is dropped.
 */
#include "MidiInputQueue.h"

void MidiInputQueue::reserve (int capacityBytes, int maxEventBytes)
{
    // The fifo keeps one slot free to tell full from empty.
    const int size = juce::jmax (headerBytes, capacityBytes) + 1;
    ring.assign ((size_t) size, 0);
    fifo.setTotalSize (size);
    // An event must fit an empty queue with its header: 100 bytes of capacity allow at most 88 for
    // the event.
    longestEvent = juce::jlimit (0, size - 1 - headerBytes, maxEventBytes);
    gathered.assign ((size_t) juce::jmax (1, longestEvent), 0);
}

bool MidiInputQueue::push (const juce::uint8* data, int numBytes, double timeStampSeconds) noexcept
{
    const int needed = headerBytes + numBytes;

    if (data == nullptr || numBytes <= 0 || numBytes > longestEvent || needed > fifo.getFreeSpace())
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    int start = 0, size1 = 0, start2 = 0, size2 = 0;
    // Only start is used, since copyIn() works out the wrap itself.
    fifo.prepareToWrite (needed, start, size1, start2, size2);

    juce::uint8 header[headerBytes];
    const auto length = (juce::uint32) numBytes;
    std::memcpy (header, &length, sizeof (length));
    std::memcpy (header + sizeof (length), &timeStampSeconds, sizeof (timeStampSeconds));

    copyIn ((size_t) start, header, headerBytes);
    copyIn (((size_t) start + headerBytes) % ring.size(), data, (size_t) numBytes);
    fifo.finishedWrite (needed);
    return true;
}

void MidiInputQueue::discardAll() noexcept
{
    countDropped (read ([] (const juce::uint8*, int, double) { return true; }));
}

// In a ring of 101, 12 bytes at position 95 split into 6 at the end and 6 at the front.
void MidiInputQueue::copyIn (std::size_t position, const juce::uint8* source, std::size_t count) noexcept
{
    const auto first = juce::jmin (count, ring.size() - position);
    std::memcpy (ring.data() + position, source, first);
    std::memcpy (ring.data(), source + first, count - first);
}

void MidiInputQueue::copyOut (std::size_t position, juce::uint8* destination, std::size_t count) const noexcept
{
    const auto first = juce::jmin (count, ring.size() - position);
    std::memcpy (destination, ring.data() + position, first);
    std::memcpy (destination + first, ring.data(), count - first);
}

const juce::uint8* MidiInputQueue::eventBytesAt (std::size_t position, int numBytes) noexcept
{
    if (position + (size_t) numBytes <= ring.size())
        return ring.data() + position;

    // The next wrapped event overwrites this buffer, so the pointer is good only during the take
    // call it is passed to.
    copyOut (position, gathered.data(), (size_t) numBytes);
    return gathered.data();
}
