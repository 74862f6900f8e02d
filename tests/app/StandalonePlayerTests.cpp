/*
 * Queues MIDI on a StandalonePlayer whose fake device calls back only by hand, then checks what a
 * recording processor received and what the player counted as dropped. Events enter through
 * handleIncomingMidiMessage and wait until runBlock stands in for one device callback, which hands
 * them to the processor. Each event carries its own number or length, so loss, reordering and late
 * arrival show in the recorded lists. Dropped counts add up over a test, so the expected totals
 * depend on the order of its steps.
 */
#include <gtest/gtest.h>

#include "app/StandalonePlayer.h"

#include "support/AllocationCounter.h"
#include "support/FakeAudioDevice.h"
#include "support/StubProcessor.h"

#include <vector>

namespace standalone_player_tests
{
using namespace testing_support;

namespace
{
/** A stereo processor that keeps what MIDI each block brought, in storage reserved
    beforehand: events as numbers (see numberedEvent), the block's bytes and the
    events' positions. */
class MidiRecordingProcessor : public StubProcessor
{
public:
    MidiRecordingProcessor()
        : StubProcessor (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo()).withOutput ("Out", juce::AudioChannelSet::stereo()))
    {
        // Growing either list inside processBlock would allocate and be counted against the
        // player, so a test may record no more than this.
        numbers.reserve (100000);
        sysExLengths.reserve (100);
    }

    const juce::String getName() const override { return "MIDI recorder"; }
    void prepareToPlay (double rate, int block) override
    {
        preparedRate = rate;
        preparedBlock = block;
    }
    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer& midi) override
    {
        ++blocks;
        int bytes = 0;

        for (const auto event : midi)
        {
            // A MidiBuffer stores a four-byte position and a two-byte length before each event, so
            // a three-byte event takes 9 bytes.
            bytes += event.numBytes + 6;
            // Once false it stays false, so one position outside the prepared block is still seen
            // after later blocks.
            positionsInBlock = positionsInBlock && event.samplePosition >= 0 && event.samplePosition < preparedBlock;

            // Three bytes are taken for a numbered event and undone as numberedEvent packed them.
            // Any other length is recorded as SysEx, or as -1 when the opening 0xf0 or closing
            // 0xf7 is missing, so a cut-off message can't pass for a whole one.
            if (event.numBytes == 3)
                numbers.push_back (((event.data[0] & 0x0f) << 14) | event.data[1] | (event.data[2] << 7));
            else
                sysExLengths.push_back (event.data[0] == 0xf0 && event.data[event.numBytes - 1] == 0xf7 ? event.numBytes : -1);
        }

        busiestBlockBytes = juce::jmax (busiestBlockBytes, bytes);
    }


    double preparedRate = 0.0;
    int preparedBlock = 0;
    int blocks = 0;
    int busiestBlockBytes = 0;
    bool positionsInBlock = true;
    std::vector<int> numbers;
    std::vector<int> sysExLengths;
};

/** A three-byte event that says which one it is (pitch-wheel messages on 16 channels carry 18 bits). */
juce::MidiMessage numberedEvent (int number)
{
    // The top four bits choose the channel and the low 14 the wheel value. 20000 is 1 * 16384 +
    // 3616, so it goes on channel 2 with data bytes 32 and 28, and reads back as 16384 + 32 + 28 *
    // 128. Numbers from 262144 on would repeat earlier ones.
    auto message = juce::MidiMessage::pitchWheel (1 + ((number >> 14) & 0x0f), number & 0x3fff);
    message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
    return message;
}

juce::MidiMessage sysEx (int length)
{
    // createSysExMessage adds the 0xf0 and 0xf7 itself, so a length of 300 needs 298 body bytes. A
    // length below 2 would wrap round in the unsigned subtraction.
    std::vector<juce::uint8> body ((size_t) length - 2, 0x22);
    auto message = juce::MidiMessage::createSysExMessage (body.data(), (int) body.size());
    message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
    return message;
}

/** The player on a device that is open but calls back only when the test runs a block. */
struct PlayerOnDevice
{
    PlayerOnDevice (double rate, int block)
    {
        device.open (3, 3, rate, block);
        player.setProcessor (&processor);
        // Comes after the device is open and the processor set, so that the processor is prepared
        // with this rate and block size.
        player.audioDeviceAboutToStart (&device);
        input.setSize (2, block);
        output.setSize (2, block);
    }

    // Detaches the processor while both are alive. The members then go in reverse order, the
    // player before the processor and the device.
    ~PlayerOnDevice() { player.setProcessor (nullptr); }

    /** One device block; the allocations made in it. */
    std::size_t runBlock()
    {
        const ScopedAllocationCounter counter;
        player.audioDeviceIOCallbackWithContext (input.getArrayOfReadPointers(), 2, output.getArrayOfWritePointers(), 2,
                                                 output.getNumSamples(), {});
        return counter.count();
    }

    FakeAudioDevice device { "Test device", 1 };
    MidiRecordingProcessor processor;
    StandalonePlayer player;
    juce::AudioBuffer<float> input, output;
};
} // namespace

TEST (StandalonePlayer, ABurstBeyondItsRoomArrivesAsFarAsItFitsInOrderOverBlocksAndTheRestIsCountedWithoutAnAllocation)
{
    struct Figures
    {
        double rate;
        int block;
    };

    for (const auto figures : { Figures { 44100.0, 512 }, Figures { 48000.0, 64 }, Figures { 96000.0, 2048 }, Figures { 192000.0, 32 } })
    {
        PlayerOnDevice p (figures.rate, figures.block);
        EXPECT_EQ (p.processor.preparedRate, figures.rate);
        EXPECT_EQ (p.processor.preparedBlock, figures.block);

        // The room the player gives a burst at these figures, in three-byte events, and 1,000 more.
        const int room = StandalonePlayer::midiBurstBytes (figures.rate, figures.block) / (MidiInputQueue::headerBytes + 3);
        const int sent = room + 1000;

        // No block runs until everything is sent, so the queue alone must hold the burst.
        for (int n = 0; n < sent; ++n)
            p.player.handleIncomingMidiMessage (nullptr, numberedEvent (n));

        std::size_t allocations = 0;

        // The limit on blocks turns a player that delivers too little into a failed check below
        // instead of an endless loop.
        for (int block = 0; block < 10000 && (int) p.processor.numbers.size() < room; ++block)
            allocations += p.runBlock();

        const auto blocksTaken = p.processor.blocks;
        // One block more than needed: an event beyond the room would arrive here and make the list
        // too long.
        allocations += p.runBlock();

        SCOPED_TRACE (juce::String (figures.rate) + " Hz, " + juce::String (figures.block) + " samples");
        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (p.player.getDroppedMidiEvents(), (std::uint64_t) (sent - room));
        // Stops the test on a mismatch, because the loop below indexes up to room. That loop also
        // shows that the earliest events are kept and the last 1,000 dropped.
        ASSERT_EQ ((int) p.processor.numbers.size(), room);

        for (int n = 0; n < room; ++n)
            ASSERT_EQ (p.processor.numbers[(size_t) n], n);

        EXPECT_LE (p.processor.busiestBlockBytes, StandalonePlayer::blockMidiBytes());
        EXPECT_GT (blocksTaken, 1) << "a burst larger than a block takes is spread over the next ones";
        EXPECT_TRUE (p.processor.positionsInBlock);
    }
}

TEST (StandalonePlayer, WhatCannotReachTheProcessorIsCountedAndWhatCanArrivesWhole)
{
    PlayerOnDevice p (48000.0, 256);

    // SysEx as long as a block takes arrives whole; longer is dropped.
    const int longest = StandalonePlayer::longestMidiEvent();
    p.player.handleIncomingMidiMessage (nullptr, sysEx (longest));
    p.player.handleIncomingMidiMessage (nullptr, sysEx (longest + 1));
    p.player.handleIncomingMidiMessage (nullptr, sysEx (300));
    // Two blocks are run, so the 300-byte event may come one block after the longest. Its arrival
    // shows that the dropped event between them holds nothing up.
    EXPECT_EQ (p.runBlock(), 0u);
    EXPECT_EQ (p.runBlock(), 0u);
    EXPECT_EQ (p.processor.sysExLengths, (std::vector<int> { longest, 300 }));
    EXPECT_EQ (p.player.getDroppedMidiEvents(), 1u);

    // While the processor is suspended its events go, counted, and do not arrive later.
    p.processor.suspendProcessing (true);
    // Puts a sound in the output first, so that silence afterwards proves the block cleared it.
    p.output.setSample (0, 0, 1.0f);

    for (int n = 0; n < 10; ++n)
        p.player.handleIncomingMidiMessage (nullptr, numberedEvent (n));

    EXPECT_EQ (p.runBlock(), 0u);
    EXPECT_EQ (p.output.getMagnitude (0, p.output.getNumSamples()), 0.0f) << "a suspended processor's block is silent";
    // The one SysEx that was too long and these ten.
    EXPECT_EQ (p.player.getDroppedMidiEvents(), 11u);

    p.processor.suspendProcessing (false);
    p.player.handleIncomingMidiMessage (nullptr, numberedEvent (100));
    EXPECT_EQ (p.runBlock(), 0u);
    // Number 100 alone shows that 0 to 9 were discarded, not held back until processing resumed.
    EXPECT_EQ (p.processor.numbers, std::vector<int> { 100 });

    // A device that starts again starts with an empty queue.
    p.player.handleIncomingMidiMessage (nullptr, numberedEvent (200));
    p.player.audioDeviceStopped();
    p.player.audioDeviceAboutToStart (&p.device);
    EXPECT_EQ (p.runBlock(), 0u);
    EXPECT_EQ (p.processor.numbers, std::vector<int> { 100 });
    // The event still queued when the device stopped counts as dropped too, and the restart keeps
    // the earlier 11.
    EXPECT_EQ (p.player.getDroppedMidiEvents(), 12u);
}

} // namespace standalone_player_tests
