#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A read-only view of one MIDI event's bytes where a MidiBuffer keeps them
    (juce::MidiMessageMetadata), with the queries the audio thread needs.

    Unlike juce::MidiMessage it copies nothing, so a SysEx event of any length
    is read without allocating. Channel messages shorter than their kind needs
    answer false to every query about that kind.
*/
struct MidiBytes
{
    MidiBytes (const juce::uint8* d, int n) noexcept : data (d), size (d != nullptr ? juce::jmax (0, n) : 0) {}
    explicit MidiBytes (const juce::MidiMessageMetadata& m) noexcept : MidiBytes (m.data, m.numBytes) {}
    explicit MidiBytes (const juce::MidiMessage& m) noexcept : MidiBytes (m.getRawData(), m.getRawDataSize()) {}

    bool isNoteOn() const noexcept { return is (0x90, 3) && data[2] != 0; }
    bool isNoteOnOrOff() const noexcept { return is (0x90, 3) || is (0x80, 3); }
    bool isController() const noexcept { return is (0xb0, 3); }
    bool isProgramChange() const noexcept { return is (0xc0, 2); }
    bool isPitchWheel() const noexcept { return is (0xe0, 3); }
    bool isAftertouch() const noexcept { return is (0xa0, 3); }

    /** 1..16 for channel messages, 0 for system messages and empty events. */
    int getChannel() const noexcept { return size > 0 && (data[0] & 0xf0) != 0xf0 ? (data[0] & 0x0f) + 1 : 0; }

    /** The data bytes: note or controller number (1), velocity, controller value or pressure (2). */
    int byte (int index) const noexcept { return index < size ? (int) data[index] : 0; }

    int getPitchWheelValue() const noexcept { return byte (1) | (byte (2) << 7); }

    const juce::uint8* data;
    int size;

private:
    bool is (int kind, int length) const noexcept { return size >= length && (data[0] & 0xf0) == kind; }
};
