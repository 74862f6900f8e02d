#pragma once

#include <juce_core/juce_core.h>

/** Bytes of MIDI that every buffer on the audio path keeps room for, reserved
    before audio runs, so that a busy block grows none of them on the audio thread.
    Whatever hands a block its MIDI (the standalone program's player) keeps within it. */
constexpr int midiBlockRoomBytes = 4096;

/** The bytes a juce::MidiBuffer takes for one event of the given size: its sample
    position and its size come before the event's own bytes. */
constexpr int midiBufferBytesFor (int eventBytes) noexcept
{
    return eventBytes + (int) (sizeof (juce::int32) + sizeof (juce::uint16));
}
