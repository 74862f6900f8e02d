#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

/** The last MIDI messages any processor received, for the editor's MIDI monitor.

    Every top-level processor pushes from its own audio thread, so several writers
    may overlap. A writer takes a ticket, claims the ticket's record by turning its
    sequence counter odd (or takes the next ticket when another writer holds that
    record), fills it and makes the counter even again: no lock, no allocation,
    and no writer waits on another. Records are fixed-size (long SysEx is cut).

    A reader copies a record under its counter and retries when a write overlapped
    it; an odd counter always belongs to a writer that is filling the record, and
    a reader gives up after a bounded number of tries rather than wait on it.
*/
class MidiHistory
{
public:
    static constexpr int size = 20;
    static constexpr int maxBytes = 16;

    MidiHistory();

    /** Audio thread: records a message at the write index and advances it. */
    void push (const juce::MidiMessage& message) noexcept { push (message.getRawData(), message.getRawDataSize()); }
    /** The same for an event read in place from a MidiBuffer (no copy of long SysEx). */
    void push (const juce::uint8* data, int numBytes) noexcept;

    /** Any thread: the message stored at a ring position (0..size-1); an empty
        message when writers kept the record busy through every try. */
    juce::MidiMessage get (int index) const;

    /** The ring position the next message goes to. */
    int getWriteIndex() const noexcept { return (int) (tickets.load (std::memory_order_acquire) % (uint64_t) size); }

private:
    struct Record
    {
        std::atomic<uint32_t> sequence { 0 };
        std::array<std::atomic<uint8_t>, maxBytes> bytes {};
        std::atomic<int> numBytes { 0 };
    };

    std::array<Record, size> records;
    // Counts every push; 64 bits never wrap, so the ring position stays continuous.
    std::atomic<uint64_t> tickets { 0 };
};
