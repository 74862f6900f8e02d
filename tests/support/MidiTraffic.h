#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace testing_support
{
/** A block's worth of MIDI as a host delivers it while a performer plays: a note
    on and off, two values of one controller and SysEx messages of 3, 9, 40 and
    300 bytes (the long ones are what juce::MidiMessage would allocate for).

    fill() writes raw bytes into a buffer whose storage was reserved, so filling
    allocates nothing and can run inside a counted audio block. The note's velocity
    and the controller values change from block to block, so mapped parameters move.
*/
class MidiTraffic
{
public:
    static constexpr std::array<int, 4> sysExSizes { 3, 9, 40, 300 };

    explicit MidiTraffic (int channelToUse = 1, int noteToPlay = 60, int controllerToMove = 74)
        : channel (channelToUse), note (noteToPlay), controller (controllerToMove)
    {
        for (auto size : sysExSizes)
        {
            std::vector<juce::uint8> bytes ((size_t) size, 0x11);
            bytes.front() = 0xf0;
            bytes.back() = 0xf7;
            sysEx.push_back (std::move (bytes));
        }
    }

    /** Storage for the busiest block fill() writes; call before counting. */
    static void reserve (juce::MidiBuffer& midi) { midi.ensureSize (4096); }

    /** Replaces midi by block number `block` of the traffic, spread over numSamples. */
    void fill (juce::MidiBuffer& midi, int block, int numSamples) const noexcept
    {
        midi.clear();
        const int step = juce::jmax (1, numSamples / 8);
        const auto status = [this] (int kind) { return (juce::uint8) (kind | (channel - 1)); };

        const juce::uint8 noteOn[] { status (0x90), (juce::uint8) note, (juce::uint8) (1 + (block * 13) % 127) };
        const juce::uint8 firstValue[] { status (0xb0), (juce::uint8) controller, (juce::uint8) ((block * 7) % 128) };
        const juce::uint8 secondValue[] { status (0xb0), (juce::uint8) controller, (juce::uint8) ((block * 7 + 64) % 128) };
        const juce::uint8 noteOff[] { status (0x80), (juce::uint8) note, 0 };

        midi.addEvent (noteOn, 3, 0);
        midi.addEvent (firstValue, 3, step);

        for (size_t i = 0; i < sysEx.size(); ++i)
            midi.addEvent (sysEx[i].data(), (int) sysEx[i].size(), juce::jmin (numSamples - 1, step * (int) (2 + i)));

        midi.addEvent (secondValue, 3, juce::jmin (numSamples - 1, step * 6));
        midi.addEvent (noteOff, 3, numSamples - 1);
    }

    /** The controller value block number `block` ends with. */
    static int lastControllerValue (int block) noexcept { return (block * 7 + 64) % 128; }

    const int channel, note, controller;

private:
    std::vector<std::vector<juce::uint8>> sysEx;
};
} // namespace testing_support
