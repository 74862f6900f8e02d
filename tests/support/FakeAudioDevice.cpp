/*
 * Plays the part of a sound card: a thread makes a sine, hands it to the callback block by block
 * in real time and keeps the output until its storage is full. open() settles rate and block size,
 * start() prepares the callback and launches a Runner, and stop() ends that thread before telling
 * the callback. The callback pointer is guarded by callbackLock, while sine settings, counters and
 * requests cross threads as atomics. The device type at the end decides which device, if any, a
 * manager gets.
 */
#include "FakeAudioDevice.h"

#include "AllocationCounter.h"

#include <optional>

namespace testing_support
{
/** Calls back block after block, each when a sound card at this rate would. */
class FakeAudioDevice::Runner : public juce::Thread
{
public:
    explicit Runner (FakeAudioDevice& d) : Thread ("Fake audio device"), device (d) {}

    void run() override
    {
        juce::AudioBuffer<float> input (2, device.blockSize), output (2, device.blockSize);
        // 512 samples at 48000 Hz last about 10.67 ms.
        const double blockMs = 1000.0 * device.blockSize / device.rate;
        auto due = juce::Time::getMillisecondCounterHiRes();

        while (! threadShouldExit())
        {
            device.runBlock (input, output);
            // Advancing the due time by one block, not from the present, lets a late block be
            // caught up and keeps rounding from adding up.
            due += blockMs;

            const auto wait = due - juce::Time::getMillisecondCounterHiRes();

            // Unlike a sleep, this wait is cut short by the notify() in stop().
            if (wait > 1.0)
                Thread::wait ((int) wait);
        }
    }

private:
    FakeAudioDevice& device;
};

FakeAudioDevice::FakeAudioDevice (const juce::String& deviceName, int recordSeconds)
    : AudioIODevice (deviceName, FakeAudioDeviceType::typeName)
{
    // Sized once for the highest rate, so recording never allocates on the audio thread: 3 s gives
    // 288000 samples a channel, which last 6 s at 48000 Hz.
    for (auto& channel : kept)
        channel.resize ((size_t) (recordSeconds * maxRate));
}

FakeAudioDevice::~FakeAudioDevice()
{
    // The Runner refers to this object, so its thread must end before the members go.
    close();
}

juce::String FakeAudioDevice::open (const juce::BigInteger&, const juce::BigInteger&, double sampleRate, int bufferSizeSamples)
{
    // The running thread reads rate and blockSize, so it is stopped before they change.
    close();
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    blockSize = bufferSizeSamples > 0 ? bufferSizeSamples : getDefaultBufferSize();
    opened = true;
    return {};
}

void FakeAudioDevice::close()
{
    stop();
    opened = false;
}

void FakeAudioDevice::start (juce::AudioIODeviceCallback* callback)
{
    if (! opened || callback == nullptr)
        return;

    stop();
    // Called before the thread exists, so the callback is prepared ahead of its first block.
    callback->audioDeviceAboutToStart (this);

    {
        const juce::ScopedLock sl (callbackLock);
        current = callback;
    }

    blocks = 0;
    runner = std::make_unique<Runner> (*this);
    runner->startThread (juce::Thread::Priority::high);
}

void FakeAudioDevice::stop()
{
    if (runner != nullptr)
    {
        runner->signalThreadShouldExit();
        runner->notify();
        runner->stopThread (5000);
        runner.reset();
    }

    juce::AudioIODeviceCallback* old = nullptr;

    {
        const juce::ScopedLock sl (callbackLock);
        // Emptying current means a second stop() finds null and does not notify the callback
        // again.
        std::swap (old, current);
    }

    if (old != nullptr)
        old->audioDeviceStopped();
}

bool FakeAudioDevice::isPlaying()
{
    const juce::ScopedLock sl (callbackLock);
    return current != nullptr;
}

void FakeAudioDevice::setInput (double frequencyHz, float gain) noexcept
{
    inputFrequency = frequencyHz;
    inputGain = gain;
}

void FakeAudioDevice::runBlock (juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    const auto n = input.getNumSamples();
    // The phase advance per sample, about 0.131 rad for 1000 Hz at 48000 Hz. As phase carries over
    // between blocks, a new frequency starts without a jump.
    const auto step = juce::MathConstants<double>::twoPi * inputFrequency.load() / rate;
    const auto gain = inputGain.load();

    for (int i = 0; i < n; ++i)
    {
        const auto v = gain * (float) std::sin (phase);
        input.setSample (0, i, v);
        input.setSample (1, i, v);
        phase = std::fmod (phase + step, juce::MathConstants<double>::twoPi);
    }

    // Without a callback the block stays silent, yet is still recorded and counted.
    output.clear();

    {
        const juce::ScopedLock sl (callbackLock);

        if (current != nullptr)
        {
            // Read once, so that a flag set during the callback cannot lead to reading a counter
            // that was never made.
            const bool counting = countAllocations.load();
            std::optional<ScopedAllocationCounter> counter;

            if (counting)
                counter.emplace();

            current->audioDeviceIOCallbackWithContext (input.getArrayOfReadPointers(), 2, output.getArrayOfWritePointers(), 2, n, {});

            if (counting)
            {
                allocations += counter->count();
                ++countedBlocks;
            }
        }
    }

    // The reset is done here because this thread alone writes keptSamples; the block just played
    // becomes the first one kept.
    if (restartKeeping.exchange (false))
        keptSamples = 0;

    const auto start = keptSamples.load();
    // Cuts the last block to fit: with 288000 places and 287744 filled, 256 of 512 samples are
    // copied, and later blocks find no room.
    const auto room = juce::jmin (n, (int) kept[0].size() - start);

    for (int ch = 0; ch < 2 && room > 0; ++ch)
        std::copy_n (output.getReadPointer (ch), room, kept[ch].begin() + start);

    // Raised after the copy, so recordedOutput() does not count samples still to be written.
    if (room > 0)
        keptSamples = start + room;

    // Counted last, so a block seen by waitForBlocks() has already been recorded.
    ++blocks;
}

bool FakeAudioDevice::waitForBlocks (int count, int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // The count runs from start(), so waiting for 10 more blocks takes blocksDone() + 10.
    while (blocks.load() < count)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (2);
    }

    return true;
}

void FakeAudioDevice::restartRecording() noexcept
{
    restartKeeping = true;
}

std::vector<float> FakeAudioDevice::recordedOutput (int channel) const
{
    const auto& source = kept[juce::jlimit (0, 1, channel)];
    return { source.begin(), source.begin() + keptSamples.load() };
}

//==============================================================================
FakeAudioDeviceType::FakeAudioDeviceType (Offer o, int seconds) : AudioIODeviceType (typeName), offer (o), recordSeconds (seconds) {}

juce::StringArray FakeAudioDeviceType::getDeviceNames (bool) const
{
    if (offer == Offer::noDevice)
        return {};

    return { deviceName };
}

int FakeAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool) const
{
    return device != nullptr && device->getName() == deviceName ? 0 : -1;
}

namespace
{
// A non-empty text from open() reports failure; opened stays false, so start() returns without
// calling anything.
class UnopenableDevice : public FakeAudioDevice
{
public:
    using FakeAudioDevice::FakeAudioDevice;

    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return "The device is busy"; }
};
} // namespace

juce::AudioIODevice* FakeAudioDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    // One matching name is enough, as the same device serves input and output. The caller owns the
    // result.
    if (offer == Offer::noDevice || (outputDeviceName != deviceName && inputDeviceName != deviceName))
        return nullptr;

    if (offer == Offer::deviceThatFailsToOpen)
        return new UnopenableDevice (deviceName, 0);

    return new FakeAudioDevice (deviceName, recordSeconds);
}
} // namespace testing_support
