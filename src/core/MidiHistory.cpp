/*
 * Keeps a ring of fixed-size message records that one thread fills and others read without a lock.
 * push() makes a record's sequence odd, writes the bytes and makes it even again, so a new record
 * goes 0, 1, 2. get() accepts its copy only if the sequence was even before and is unchanged
 * after.
 */
#include "MidiHistory.h"

#include <thread>

MidiHistory::MidiHistory()
{
    const auto placeholder = juce::MidiMessage::noteOn (1, 1, (juce::uint8) 127);

    // Fills each slot, so a reader finds a message there before any MIDI has arrived.
    for (int i = 0; i < size; ++i)
        push (placeholder);

    writeIndex = 0;
}

// Index and sequence are read and stored back in separate steps, so only one writer may run at a
// time.
void MidiHistory::push (const juce::uint8* data, int numBytes) noexcept
{
    const int index = writeIndex.load (std::memory_order_relaxed);
    auto& r = records[(size_t) index];
    const int n = juce::jlimit (0, maxBytes, numBytes);

    const auto seq = r.sequence.load (std::memory_order_relaxed);
    r.sequence.store (seq + 1, std::memory_order_relaxed); // odd: being written
    std::atomic_thread_fence (std::memory_order_release);

    for (int i = 0; i < n; ++i)
        r.bytes[(size_t) i].store (data[i], std::memory_order_relaxed);

    r.numBytes.store (n, std::memory_order_relaxed);
    r.sequence.store (seq + 2, std::memory_order_release);

    writeIndex.store ((index + 1) % size, std::memory_order_release);
}

juce::MidiMessage MidiHistory::get (int index) const
{
    const auto& r = records[(size_t) juce::jlimit (0, size - 1, index)];
    juce::uint8 copy[maxBytes] {};
    int n = 0;

    for (;;)
    {
        const auto before = r.sequence.load (std::memory_order_acquire);

        if ((before & 1u) == 0)
        {
            n = r.numBytes.load (std::memory_order_relaxed);

            for (int i = 0; i < n; ++i)
                copy[i] = r.bytes[(size_t) i].load (std::memory_order_relaxed);

            std::atomic_thread_fence (std::memory_order_acquire);

            if (r.sequence.load (std::memory_order_relaxed) == before)
                break;
        }

        std::this_thread::yield();
    }

    // Also keeps copy[n - 1] inside the array below.
    if (n <= 0)
        return {};

    // A cut SysEx has lost its end byte; close it so the message stays well formed.
    if (copy[0] == 0xf0 && copy[n - 1] != 0xf7)
        copy[n - 1] = 0xf7;

    return juce::MidiMessage (copy, n);
}
