/*
 * Answers JUCE's questions about an audio device from a rate and a block length fixed at
 * construction, plus constants for a two-channel layout. It has no thread and never calls a
 * callback, so a subclass that wants blocks delivered overrides start, stop and isPlaying
 * together.
 */
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

/** The figures a stereo sound card gives the player when it starts; it plays nothing itself,
    so a benchmark drives the player's callback from its own thread. */
class StubAudioDevice : public juce::AudioIODevice
{
public:
    StubAudioDevice (double sampleRate, int blockSize) : AudioIODevice ("Stub", "Stub"), deviceRate (sampleRate), deviceBlockLength (blockSize) {}

    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return { "L", "R" }; }
    juce::Array<double> getAvailableSampleRates() override { return { deviceRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { deviceBlockLength }; }
    int getDefaultBufferSize() override { return deviceBlockLength; }
    /* The requested channels, rate and block size are ignored; the constructor's values stay in
       force. */
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return deviceBlockLength; }
    double getCurrentSampleRate() override { return deviceRate; }
    int getCurrentBitDepth() override { return 32; }
    /* A bit mask, not a count: 3 is binary 11, which marks channels 0 and 1 as active. */
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    const double deviceRate;
    const int deviceBlockLength;
};
