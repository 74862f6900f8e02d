#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <vector>

namespace testing_support
{
/** A sound card for tests: a device that calls back on a thread of its own, paced
    like a real one at the rate and block size it was opened with, feeding a sine
    that can be set at any time and keeping the first seconds of what comes out.
    It can count allocations on its thread, block by block. */
class FakeAudioDevice : public juce::AudioIODevice
{
public:
    FakeAudioDevice (const juce::String& deviceName, int recordSeconds);
    ~FakeAudioDevice() override;

    static constexpr int maxRate = 96000;

    juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
    juce::StringArray getInputChannelNames() override { return { "Left", "Right" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0, 96000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 64, 128, 256, 512 }; }
    int getDefaultBufferSize() override { return 512; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override { return {}; }

    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    /** The sine fed to both inputs (any thread); a gain of 0 is silence. */
    void setInput (double frequencyHz, float gain) noexcept;

    /** Blocks delivered since the device started. */
    int blocksDone() const noexcept { return blocks.load(); }
    /** Waits on the calling thread until that many blocks in all have been delivered. */
    bool waitForBlocks (int count, int timeoutMs = 30000) const;

    /** Starts recording the output from the next block on (what was kept is dropped). */
    void restartRecording() noexcept;
    /** The output channel kept so far. */
    std::vector<float> recordedOutput (int channel) const;

    /** From the next block on, counts allocations made during each callback. */
    void startCountingAllocations() noexcept { countAllocations = true; }
    std::size_t allocationsCounted() const noexcept { return allocations.load(); }
    int blocksCounted() const noexcept { return countedBlocks.load(); }

private:
    class Runner;

    void runBlock (juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output);

    bool opened = false;
    double rate = 44100.0;
    int blockSize = 512;
    juce::CriticalSection callbackLock;
    juce::AudioIODeviceCallback* current = nullptr;
    std::unique_ptr<Runner> runner;

    std::atomic<double> inputFrequency { 1000.0 };
    std::atomic<float> inputGain { 0.0f };
    double phase = 0.0;

    std::vector<float> kept[2];
    std::atomic<int> keptSamples { 0 };
    std::atomic<bool> restartKeeping { false };

    std::atomic<int> blocks { 0 };
    std::atomic<bool> countAllocations { false };
    std::atomic<std::size_t> allocations { 0 };
    std::atomic<int> countedBlocks { 0 };
};

/** A device type with one FakeAudioDevice (or none, or one that will not open),
    to add to a device manager before it is initialised: the manager then makes
    no device type of its own. */
class FakeAudioDeviceType : public juce::AudioIODeviceType
{
public:
    enum class Offer
    {
        device,
        noDevice,
        deviceThatFailsToOpen
    };

    explicit FakeAudioDeviceType (Offer offer = Offer::device, int recordSeconds = 3);

    static constexpr const char* typeName = "Fake";
    static constexpr const char* deviceName = "Fake Device";

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override;
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override;
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

private:
    Offer offer;
    int recordSeconds;
};
} // namespace testing_support
