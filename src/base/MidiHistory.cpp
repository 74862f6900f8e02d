#include "MidiHistory.h"

#include <thread>

MidiHistory::MidiHistory()
{
    const auto placeholder = juce::MidiMessage::noteOn (1, 1, (juce::uint8) 127);

    for (int i = 0; i < size; ++i)
        push (placeholder);

    tickets = 0;
}

void MidiHistory::push (const juce::uint8* data, int numBytes) noexcept
{
    const int n = juce::jlimit (0, maxBytes, numBytes);

    for (;;)
    {
        const auto ticket = tickets.fetch_add (1, std::memory_order_acq_rel);
        auto& r = records[(size_t) (ticket % (uint64_t) size)];
        auto seq = r.sequence.load (std::memory_order_relaxed);

        // Odd: a writer that was held up a whole ring ago still fills this record.
        // It is left to finish, and this message goes to the next position.
        if ((seq & 1u) != 0 || ! r.sequence.compare_exchange_strong (seq, seq + 1, std::memory_order_acquire, std::memory_order_relaxed))
            continue;

        std::atomic_thread_fence (std::memory_order_release);

        for (int i = 0; i < n; ++i)
            r.bytes[(size_t) i].store (data[i], std::memory_order_relaxed);

        r.numBytes.store (n, std::memory_order_relaxed);
        r.sequence.store (seq + 2, std::memory_order_release);
        return;
    }
}

juce::MidiMessage MidiHistory::get (int index) const
{
    const auto& r = records[(size_t) juce::jlimit (0, size - 1, index)];
    juce::uint8 copy[maxBytes] {};
    int n = 0;

    // A record is filled in well under a microsecond; only a writer suspended in the
    // middle keeps it busy longer, and the monitor shows the row empty for that frame.
    constexpr int maxTries = 1000;
    bool consistent = false;

    for (int attempt = 0; attempt < maxTries && ! consistent; ++attempt)
    {
        const auto before = r.sequence.load (std::memory_order_acquire);

        if ((before & 1u) == 0)
        {
            n = juce::jlimit (0, maxBytes, r.numBytes.load (std::memory_order_relaxed));

            for (int i = 0; i < n; ++i)
                copy[i] = r.bytes[(size_t) i].load (std::memory_order_relaxed);

            std::atomic_thread_fence (std::memory_order_acquire);
            consistent = r.sequence.load (std::memory_order_relaxed) == before;
        }

        if (! consistent)
            std::this_thread::yield();
    }

    if (! consistent || n <= 0)
        return {};

    // A cut SysEx has lost its end byte; close it so the message stays well formed.
    if (copy[0] == 0xf0 && copy[n - 1] != 0xf7)
        copy[n - 1] = 0xf7;

    return juce::MidiMessage (copy, n);
}
