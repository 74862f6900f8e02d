/*
 * Pushes numbered MIDI events through a queue and checks that they come out unaltered, in order
 * and with their times. Each event carries its own number in its bytes, so a reader can rebuild
 * what it should look like and spot a torn or misplaced one. The first two tests push and read on
 * one thread, to reach the ring's end and the refusals; the last runs a producer thread against a
 * reader.
 */
#include <gtest/gtest.h>

#include "base/MidiInputQueue.h"

#include "support/AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace midi_input_queue_tests
{
using testing_support::ScopedAllocationCounter;

namespace
{
/** A SysEx-like event of the given length (at least 4) whose bytes say which one it is. */
std::vector<juce::uint8> numberedEvent (int number, int length)
{
    // The remainder by 97 keeps the filler bytes below 0x80, and changes them from event to event
    // so that mixed events show.
    std::vector<juce::uint8> bytes ((size_t) length, (juce::uint8) (number % 97));
    bytes[0] = 0xf0;
    bytes[1] = (juce::uint8) (number & 0x7f);
    bytes[2] = (juce::uint8) ((number >> 7) & 0x7f);
    // Three groups of seven bits hold numbers up to 2097151, well above the 200000 events of the
    // threaded test.
    bytes[3] = (juce::uint8) ((number >> 14) & 0x7f);
    return bytes;
}

int numberOf (const juce::uint8* data) { return data[1] | (data[2] << 7) | (data[3] << 14); }

bool isWhole (const juce::uint8* data, int numBytes)
{
    // Rebuilds the event from the number found in the data, so at least four bytes must be
    // readable.
    const auto expected = numberedEvent (numberOf (data), numBytes);
    return std::equal (data, data + numBytes, expected.begin());
}
} // namespace

TEST (MidiInputQueue, EventsOfEveryLengthComeOutWholeAndInOrderWhereverTheRingWraps)
{
    // A small ring and lengths that do not divide it, so that headers and event
    // bytes alike keep landing across its end; every round fills it until it refuses.
    MidiInputQueue queue;
    queue.reserve (200, 64);
    std::vector<std::vector<juce::uint8>> sent;
    int taken = 0, wrong = 0;
    const int rounds = 60;

    for (int round = 0; round < rounds; ++round)
    {
        // Lengths stay between 4 and 64, the longest allowed: from 4 they run 19, 34, 49, 64, 18.
        for (int length = 4 + round % 7;; length = 4 + (length + 11) % 61)
        {
            auto event = numberedEvent ((int) sent.size(), length);

            // Times are multiples of a half, which a double holds exactly, so the reader can
            // compare them without a tolerance.
            if (! queue.push (event.data(), length, (double) sent.size() * 0.5))
                break;

            sent.push_back (std::move (event));
        }

        const ScopedAllocationCounter counter;
        queue.read ([&] (const juce::uint8* data, int numBytes, double time)
        {
            const auto& expected = sent[(size_t) taken];

            if (numBytes != (int) expected.size() || ! std::equal (data, data + numBytes, expected.begin()) || time != taken * 0.5)
                ++wrong;

            ++taken;
            return true;
        });
        EXPECT_EQ (counter.count(), 0u) << "round " << round;
    }

    EXPECT_EQ (taken, (int) sent.size());
    EXPECT_EQ (wrong, 0);
    EXPECT_GT (taken, 3 * rounds);
    // The inner loop ends only on a refused push, which makes one drop a round.
    EXPECT_EQ (queue.droppedEvents(), (std::uint64_t) rounds) << "the one refused push of each round";
}

TEST (MidiInputQueue, AnEventItCannotTakeIsDroppedAndCountedAndWhatIsQueuedStaysAsItWas)
{
    struct Case
    {
        const char* what;
        int length;
        bool fillFirst;
    };

    const Case cases[] = { { "longer than the longest allowed", 65, false },
                           { "empty", 0, false },
                           { "beyond the room left", 10, true } };

    for (const auto& c : cases)
    {
        MidiInputQueue queue;
        queue.reserve (100, 64);
        const auto first = numberedEvent (1, 20);
        ASSERT_TRUE (queue.push (first.data(), 20, 1.0));

        int queued = 1;

        for (auto more = numberedEvent (2, 10); c.fillFirst && queue.push (more.data(), 10, 2.0);)
            ++queued;

        // Taken after the filling loop, whose last push was refused and counted too.
        const auto before = queue.droppedEvents();
        // numberedEvent writes four bytes whatever the length, so the empty case still needs a
        // buffer of four.
        const auto refused = numberedEvent (3, juce::jmax (4, c.length));
        EXPECT_FALSE (queue.push (c.length > 0 ? refused.data() : nullptr, c.length, 3.0)) << c.what;
        EXPECT_EQ (queue.droppedEvents(), before + 1) << c.what;

        // A reader that declines the oldest finds it first again; then all come out unchanged.
        EXPECT_EQ (queue.read ([] (const juce::uint8*, int, double) { return false; }), 0) << c.what;
        std::vector<int> numbers;
        queue.read ([&] (const juce::uint8* data, int numBytes, double)
        {
            numbers.push_back (isWhole (data, numBytes) ? numberOf (data) : -1);
            return true;
        });
        ASSERT_EQ ((int) numbers.size(), queued) << c.what;
        EXPECT_EQ (numbers.front(), 1) << c.what;
        EXPECT_EQ (std::count (numbers.begin(), numbers.end(), -1), 0) << c.what;
    }
}

TEST (MidiInputQueue, AnInputThreadAndTheAudioThreadAtOnceLoseNothingTheQueueTookAndTearNoEvent)
{
    MidiInputQueue queue;
    queue.reserve (1000, 64);
    const int events = 200000;
    std::vector<int> accepted;
    accepted.reserve ((size_t) events);
    std::atomic<bool> producing { true };

    std::thread input ([&]
    {
        for (int n = 0; n < events; ++n)
        {
            const int length = 4 + n % 37;
            const auto event = numberedEvent (n, length);

            if (queue.push (event.data(), length, n))
                accepted.push_back (n);
        }

        producing = false;
    });

    std::vector<int> received;
    received.reserve ((size_t) events);
    int torn = 0;

    for (bool last = false; ! last;)
    {
        // The flag is read before the queue. Once it reads false, every push has happened, so the
        // read that follows empties the queue; the other way round, events pushed in between would
        // be missed.
        last = ! producing.load();
        queue.read ([&] (const juce::uint8* data, int numBytes, double time)
        {
            torn += isWhole (data, numBytes) && time == numberOf (data) ? 0 : 1;
            received.push_back (numberOf (data));
            return true;
        });
    }

    // The input thread fills accepted without a lock, so it may be read only after the join.
    input.join();
    EXPECT_EQ (torn, 0);
    EXPECT_EQ (received, accepted);
    EXPECT_EQ (queue.droppedEvents(), (std::uint64_t) (events - (int) accepted.size()));
}

} // namespace midi_input_queue_tests
