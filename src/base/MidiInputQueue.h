#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstring>
#include <vector>

/** Carries time-stamped MIDI events of any length (SysEx too) from MIDI input
    threads to the audio thread, in storage reserved beforehand: an event that
    does not fit is dropped and counted, and nothing ever grows.

    One producer at a time (callers with several input threads serialise their
    pushes) and one consumer; neither waits for the other.
*/
class MidiInputQueue
{
public:
    MidiInputQueue() = default;

    /** Bytes each queued event takes besides its own: its size and time stamp. */
    static constexpr int headerBytes = (int) (sizeof (juce::uint32) + sizeof (double));

    /** Empties the queue and reserves room for capacityBytes of events and their
        headers; events longer than maxEventBytes are never taken in. Not while
        pushing or reading. */
    void reserve (int capacityBytes, int maxEventBytes);

    /** Producer: queues the event, or drops and counts it when the queue has no
        room for it, it is empty or it is longer than the longest one allowed. */
    bool push (const juce::uint8* data, int numBytes, double timeStampSeconds) noexcept;

    /** Consumer: hands the oldest events in order to take (data, numBytes,
        timeStampSeconds) until take answers false (that event stays queued) or
        the queue is empty. Returns how many were taken. */
    template <typename Taker>
    int read (Taker&& take) noexcept
    {
        int taken = 0;

        for (;;)
        {
            const int ready = fifo.getNumReady();

            if (ready < headerBytes)
                return taken;

            int start = 0, size1 = 0, start2 = 0, size2 = 0;
            fifo.prepareToRead (ready, start, size1, start2, size2);

            juce::uint8 header[headerBytes];
            copyOut ((std::size_t) start, header, headerBytes);
            juce::uint32 numBytes = 0;
            double time = 0.0;
            std::memcpy (&numBytes, header, sizeof (numBytes));
            std::memcpy (&time, header + sizeof (numBytes), sizeof (time));

            if (! take (eventBytesAt (((std::size_t) start + headerBytes) % ring.size(), (int) numBytes), (int) numBytes, time))
                return taken;

            fifo.finishedRead (headerBytes + (int) numBytes);
            ++taken;
        }
    }

    /** Consumer: drops every queued event, counted as dropped. */
    void discardAll() noexcept;

    /** Events dropped since the queue was made: no room, or too long. */
    std::uint64_t droppedEvents() const noexcept { return dropped.load (std::memory_order_relaxed); }
    /** Consumer: counts events it drops after taking them out of the queue. */
    void countDropped (int events) noexcept { dropped.fetch_add ((std::uint64_t) events, std::memory_order_relaxed); }

    int getCapacityBytes() const noexcept { return juce::jmax (0, fifo.getTotalSize() - 1); }

private:
    void copyIn (std::size_t position, const juce::uint8* source, std::size_t count) noexcept;
    void copyOut (std::size_t position, juce::uint8* destination, std::size_t count) const noexcept;
    /** The event's bytes in one piece: in place, or gathered when they wrap round the ring's end. */
    const juce::uint8* eventBytesAt (std::size_t position, int numBytes) noexcept;

    juce::AbstractFifo fifo { 1 };
    std::vector<juce::uint8> ring = std::vector<juce::uint8> (1);
    std::vector<juce::uint8> gathered;
    int longestEvent = 0;
    std::atomic<std::uint64_t> dropped { 0 };

    JUCE_DECLARE_NON_COPYABLE (MidiInputQueue)
};
