#include "base/MidiHistory.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace midi_history_tests
{
namespace
{
/** A message a writer can vouch for: a note-on whose velocity repeats its note, or a
    SysEx whose payload bytes are all one value. A record torn between two writers
    breaks the pattern. */
bool isWhole (const juce::MidiMessage& m)
{
    if (m.isNoteOn())
        return m.getVelocity() == m.getNoteNumber();

    if (! m.isSysEx())
        return false;

    const auto* data = m.getSysExData();
    const int n = m.getSysExDataSize();

    for (int i = 1; i < n; ++i)
        if (data[i] != data[0])
            return false;

    return n > 0;
}
} // namespace

TEST (MidiHistory, TwoWritersForSecondsNeverStallTheReaderNorTearARecord)
{
    // Shared with the reader thread, which a stalled history would keep forever.
    struct State
    {
        MidiHistory history;
        std::atomic<bool> writing { true }, reading { true };
        std::atomic<int> torn { 0 }, reads { 0 }, writersFilledTheRing { 0 };
    };

    auto state = std::make_shared<State>();
    auto writer = [state] (int kind)
    {
        for (uint32_t i = 0; state->writing.load (std::memory_order_relaxed); ++i)
        {
            const auto v = (juce::uint8) (1 + i % 126);

            if (kind == 0)
            {
                const juce::uint8 note[] = { 0x90, v, v };
                state->history.push (note, 3);
            }
            else
            {
                // Lengths around the record size, the longer ones cut.
                std::array<juce::uint8, 24> sysEx {};
                const int n = 4 + (int) (i % 20);
                sysEx[0] = 0xf0;
                std::fill (sysEx.begin() + 1, sysEx.begin() + n - 1, v);
                sysEx[(size_t) n - 1] = 0xf7;
                state->history.push (sysEx.data(), n);
            }

            if (i == (uint32_t) MidiHistory::size)
                ++state->writersFilledTheRing;
        }
    };

    std::thread notes (writer, 0), sysEx (writer, 1);

    // The reader runs on its own thread so that a stall shows as a missed deadline.
    std::promise<void> finished;
    auto done = finished.get_future();
    std::thread reader ([state, f = std::move (finished)]() mutable
    {
        // The ring starts out holding placeholders, which are not the writers' pattern:
        // reading starts once both writers have gone round it.
        while (state->writersFilledTheRing.load() < 2 && state->reading.load())
            std::this_thread::yield();

        while (state->reading.load())
        {
            for (int i = 0; i < MidiHistory::size; ++i)
            {
                const auto m = state->history.get (i);

                // Empty (a bare SysEx) only when a busy record outlasted the reader's tries.
                const bool empty = m.isSysEx() && m.getSysExDataSize() == 0;

                if (! empty && ! isWhole (m))
                    ++state->torn;

                ++state->reads;
            }
        }

        // With the writers gone every record holds a whole message.
        for (int i = 0; i < MidiHistory::size; ++i)
            if (! isWhole (state->history.get (i)))
                ++state->torn;

        f.set_value();
    });

    std::this_thread::sleep_for (std::chrono::seconds (3));
    state->writing = false;
    notes.join();
    sysEx.join();
    state->reading = false;

    if (done.wait_for (std::chrono::seconds (5)) != std::future_status::ready)
    {
        reader.detach(); // stuck on a record no writer holds any more; it keeps its own reference
        FAIL() << "the reader never returned after the writers stopped";
    }

    reader.join();
    EXPECT_EQ (state->torn.load(), 0);
    EXPECT_GT (state->reads.load(), 1000);
}

TEST (MidiHistory, KeepsTheNewestMessagesInOrderBehindTheWriteIndex)
{
    MidiHistory history;
    ASSERT_EQ (history.getWriteIndex(), 0);

    for (int i = 0; i < MidiHistory::size + 7; ++i)
        history.push (juce::MidiMessage::controllerEvent (1, 7, i));

    const int next = history.getWriteIndex();
    EXPECT_EQ (next, 7);

    for (int back = 1; back <= MidiHistory::size; ++back)
    {
        const auto m = history.get ((next - back + MidiHistory::size) % MidiHistory::size);
        ASSERT_TRUE (m.isController());
        EXPECT_EQ (m.getControllerValue(), MidiHistory::size + 7 - back) << back;
    }
}

} // namespace midi_history_tests
