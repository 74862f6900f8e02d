#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

/** The last MIDI messages any processor received, for the editor's MIDI monitor.

    The audio thread writes fixed-size records (long SysEx is cut to the record
    size) without allocating or locking; a reader on another thread copies a
    record under its sequence counter and retries when a write overlapped it.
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

    /** Any thread: the message stored at a ring position (0..size-1). */
    juce::MidiMessage get (int index) const;

    /** The ring position the next message goes to. */
    int getWriteIndex() const noexcept { return writeIndex.load (std::memory_order_acquire); }

private:
    struct Record
    {
        std::atomic<uint32_t> sequence { 0 };
        std::array<std::atomic<uint8_t>, maxBytes> bytes {};
        std::atomic<int> numBytes { 0 };
    };

    std::array<Record, size> records;
    std::atomic<int> writeIndex { 0 };
};
