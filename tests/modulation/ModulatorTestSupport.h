#pragma once

#include "core/MySharedData.h"
#include "modulation/AutoMod.h"

#include <vector>

namespace modulator_testing
{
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

/** A new state registered with the modulator, as a processor's list would hold it. */
inline AutoMod::ModState::Ptr registeredState (AutoMod& m)
{
    AutoMod::ModState::Ptr state (new AutoMod::ModState());
    m.addModState (state);
    return state;
}
} // namespace modulator_testing
