#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "base/MidiInputQueue.h"

#include <vector>

/** Plays a processor on an audio device and feeds it the MIDI of the inputs it is
    registered with, as the framework's player does, but its audio callback never
    allocates, whatever MIDI arrives, and never waits for a lock.

    MIDI input threads queue their events in storage reserved when the device
    starts, sized for a generous burst (midiBurstBytes); events beyond it are
    dropped and counted. Each block takes the oldest queued events that fit its
    share of the room every MIDI buffer on the audio path keeps; the rest wait for
    the next block.

    The processor keeps its own play head (the program gives it the shared
    transport); the player lends none.
*/
class StandalonePlayer : public juce::AudioIODeviceCallback,
                         public juce::MidiInputCallback
{
public:
    StandalonePlayer();
    ~StandalonePlayer() override;

    /** Plays this processor (not owned), preparing it when a device is running; the
        one played before is released. Null stops playing. */
    void setProcessor (juce::AudioProcessor* processorToPlay);
    juce::AudioProcessor* getCurrentProcessor() const noexcept { return processor; }

    /** MIDI events that never reached the processor since the player was made: a
        burst beyond the queue's room, an event longer than a block takes, or events
        that arrived while the processor could not play. */
    std::uint64_t getDroppedMidiEvents() const noexcept { return midiQueue.droppedEvents(); }

    /** The queue's room for a burst of MIDI on a device at this rate and block size:
        8,000 three-byte events a second (eight times what a MIDI cable carries;
        USB and virtual ports go faster) for as long as 16 blocks last, so that a
        callback running that late loses nothing, and for 100 ms at the least. */
    static int midiBurstBytes (double sampleRate, int blockSize) noexcept;

    /** The MIDI bytes a block takes from the queue at most: half the room of the
        buffers on the audio path, the other half being left for the notes the
        processor adds itself (its on-screen keyboard). */
    static int blockMidiBytes() noexcept;
    /** The longest event a block takes; longer ones are dropped as they arrive. */
    static int longestMidiEvent() noexcept;

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

private:
    void prepareProcessor();
    void chooseChannels();
    void takeBlockMidi (int numSamples) noexcept;
    void routeChannels (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples) noexcept;

    juce::CriticalSection lock; // message thread; the audio thread only tries it
    juce::AudioProcessor* processor = nullptr;
    bool prepared = false;
    double sampleRate = 0.0;
    int blockSize = 0;
    int deviceIns = 0, deviceOuts = 0;
    int processorIns = 0, processorOuts = 0;

    std::vector<float*> channels;
    juce::AudioBuffer<float> spareChannels;

    juce::CriticalSection midiInputLock; // serialises the MIDI input threads, never taken by the audio thread
    MidiInputQueue midiQueue;
    juce::MidiBuffer blockMidi;
    double lastBlockMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandalonePlayer)
};
