#pragma once

#include "parameters/MySharedData.h"
#include "modulation/AutoMod.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace modulator_testing
{
/** Runs blocks on another thread, as the host's audio thread would, while the
    caller holds some editor lock; waits up to two seconds for them. The thread is
    joined only once the caller has let go of the lock, so a thread stuck on that
    lock makes the test fail instead of hang. */
class AudioRun
{
public:
    explicit AudioRun (std::function<void()> blocks)
        : thread ([this, b = std::move (blocks)]
                  {
                      const testing_support::ScopedAllocationCounter counter;
                      b();
                      allocations = counter.count();
                      writes = counter.writes();
                      done = true;
                  })
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) testing_support::patientWaitMs;

        while (! done && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (1);

        finishedInTime = done.load();
    }

    ~AudioRun() { join(); }

    /** Call after the lock is released. */
    std::size_t getAllocations()
    {
        join();
        return allocations;
    }

    /** write() calls (posted messages among them); call after the lock is released. */
    std::size_t getWrites()
    {
        join();
        return writes;
    }

    bool finishedInTime = false;

private:
    void join()
    {
        if (thread.joinable())
            thread.join();
    }

    std::atomic<bool> done { false };
    std::size_t allocations = 99, writes = 99;
    std::thread thread;
};

/** Sets the shared sample rate and transport for a test and puts them back after. */
class ScopedTransport
{
public:
    explicit ScopedTransport (double sampleRate = 48000.0, double bpm = 120.0, int beatsPerBar = 4, double ppq = 0.0)
        : shared (getSharedData())
        , oldRate (shared->deviceSetup.sampleRate)
        , oldPosition (shared->playHead.position)
    {
        shared->deviceSetup.sampleRate = sampleRate;
        set (bpm, beatsPerBar, ppq);
    }

    ~ScopedTransport()
    {
        shared->deviceSetup.sampleRate = oldRate;
        shared->playHead.position = oldPosition;
        shared->playHead.publish();
    }

    void set (double bpm, int beatsPerBar, double ppq)
    {
        auto& p = shared->playHead.position;
        p.setBpm (bpm);
        p.setTimeSignature (juce::AudioPlayHead::TimeSignature { beatsPerBar, 4 });
        p.setPpqPosition (ppq);
        shared->playHead.publish();
    }

    void setPpq (double ppq)
    {
        shared->playHead.position.setPpqPosition (ppq);
        shared->playHead.publish();
    }

    std::shared_ptr<MySharedData> shared;

private:
    double oldRate;
    juce::AudioPlayHead::PositionInfo oldPosition;
};

/** Runs blocks of a modulator on one state and collects every output sample. */
inline std::vector<float> runBlocks (AutoMod& m, AutoMod::ModState& state, int totalSamples, int blockLength = 512, float inputLevel = 0.0f)
{
    std::vector<float> out;
    out.reserve ((size_t) totalSamples);

    for (int done = 0; done < totalSamples; done += blockLength)
    {
        state.blockLength = std::min (blockLength, totalSamples - done);
        state.inputLevel = inputLevel;
        m.process (&state);
        out.insert (out.end(), state.output.begin(), state.output.end());
    }

    return out;
}

/** Runs blocks of a modulator on one state without keeping the output, so it never allocates. */
inline void processBlocks (AutoMod& m, AutoMod::ModState& state, int numBlocks, int blockLength = 512, float inputLevel = 0.0f)
{
    for (int block = 0; block < numBlocks; ++block)
    {
        state.blockLength = blockLength;
        state.inputLevel = inputLevel;
        m.process (&state);
    }
}

/** A new state registered with the modulator, as a processor's list would hold it. */
inline AutoMod::ModState::Ptr registeredState (AutoMod& m)
{
    AutoMod::ModState::Ptr state (new AutoMod::ModState());
    m.addModState (state);
    return state;
}

/** A new modulator of one kind with a registered state, at the transport ScopedTransport sets. */
template <typename Kind>
struct ModulatorFixture : public ::testing::Test
{
    ScopedTransport transport;
    juce::ReferenceCountedObjectPtr<Kind> mod { new Kind() };
    AutoMod::ModState::Ptr state { registeredState (*mod) };
};
} // namespace modulator_testing
