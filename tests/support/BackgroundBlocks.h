#pragma once

#include "AllocationCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace testing_support
{
/** Runs a prepared processor's blocks on a thread of its own, as a host's audio
    thread would while a window works on the message thread, counting what that
    thread must not do. The first blocks (set-up) run before the counting starts. */
class BackgroundBlocks
{
public:
    BackgroundBlocks (juce::AudioProcessor& p, int blockSize) : processor (p), buffer (2, blockSize)
    {
        runBlocks (20);

        thread = std::thread ([this]
        {
            const ScopedAllocationCounter counter;

            while (! stopping)
            {
                runBlocks (1);
                ++blocks;
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }

            allocations = counter.count();
            locks = counter.locks();
        });
    }

    ~BackgroundBlocks() { stop(); }

    void stop()
    {
        stopping = true;

        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> blocks { 0 };
    std::size_t allocations = 99, locks = 99; // read after stop()

private:
    void runBlocks (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            buffer.clear();
            midi.clear();
            processor.processBlock (buffer, midi);
        }
    }

    juce::AudioProcessor& processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::atomic<bool> stopping { false };
    std::thread thread;
};
} // namespace testing_support
