#pragma once

#include "effects/EffectFactory.h"
#include "processor/InternalPlugin.h"
#include "parameters/MySharedData.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <limits>
#include <thread>
#include <vector>

// What every built-in effect's tests share: the block sizes and rates a host may
// use, a table of test signals, a run of a processor on a thread of its own under
// the audio-thread checker, and signal measurements (sine gain, harmonic levels,
// impulse delay).
namespace effect_testing
{
/** The factory's effect of an id, checked for its name and id and for its parameters'
    identifiers and shown names in order (a null shown name is not checked): hosts and
    sessions rely on them. Null, with a failure, when the factory has no such effect. */
inline std::unique_ptr<InternalPlugin> makeCheckedFactoryEffect (int id, const char* name, const std::vector<const char*>& params,
                                                                 const std::vector<const char*>& displayNames)
{
    auto effect = createInternalPlugin (id);

    if (effect == nullptr)
    {
        ADD_FAILURE() << "the factory builds no effect " << id;
        return nullptr;
    }

    EXPECT_EQ (effect->getName(), name);
    EXPECT_EQ (effect->getUniqueId(), id);
    EXPECT_EQ (effect->getNumParams(), (int) params.size());

    for (int i = 0; i < std::min (effect->getNumParams(), (int) params.size()); ++i)
    {
        EXPECT_EQ (effect->getParam (i)->getParameterID(), params[(size_t) i]) << i;

        if (i < (int) displayNames.size() && displayNames[(size_t) i] != nullptr)
        {
            EXPECT_EQ (effect->getParam (i)->getParamName(), displayNames[(size_t) i]) << i;
        }
    }

    return effect;
}

/** Prepares p for stereo blocks and waits (up to 3 s) for its settings job, which holds
    the output faded while it runs. */
inline void prepareAndSettle (InternalPlugin& p, double rate, int block)
{
    p.setPlayConfigDetails (2, 2, rate, block);
    p.prepareToPlay (rate, block);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) testing_support::patientWaitMs;

    while (p.isBusy() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (2);
}

inline const std::vector<int> blockSizes { 1, 2, 3, 31, 64, 511, 512, 4096, 8192 };
inline const std::vector<double> sampleRates { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

enum class Signal
{
    silence,
    sine,          // full scale, 997 Hz
    noise,         // full-scale white noise
    denormalNoise, // noise around 1e-40, in the denormal range
    nonFinite      // a first block of NaN and infinities, then a full-scale sine
};

inline const std::vector<Signal> signals { Signal::silence, Signal::sine, Signal::noise, Signal::denormalNoise, Signal::nonFinite };

inline const char* signalName (Signal s)
{
    switch (s)
    {
        case Signal::silence:       return "silence";
        case Signal::sine:          return "sine";
        case Signal::noise:         return "noise";
        case Signal::denormalNoise: return "denormal noise";
        case Signal::nonFinite:     return "NaN/Inf block, then clean";
    }
    return "";
}

/** Produces one signal of the table block after block, continuous across blocks. */
class SignalSource
{
public:
    SignalSource (Signal s, double rate) : signal (s), sampleRate (rate) {}

    void fill (juce::AudioBuffer<float>& block)
    {
        const int n = block.getNumSamples();

        for (int i = 0; i < n; ++i)
        {
            const float value = next (i);

            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                block.setSample (ch, i, signal == Signal::noise || signal == Signal::denormalNoise ? nextNoise() : value);
        }

        ++blocksMade;
    }

private:
    float next (int indexInBlock)
    {
        if (signal == Signal::nonFinite && blocksMade == 0)
        {
            const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity() };
            return bad[indexInBlock % 3];
        }

        if (signal == Signal::sine || signal == Signal::nonFinite)
            return (float) std::sin (juce::MathConstants<double>::twoPi * 997.0 * (double) samplesMade++ / sampleRate);

        return 0.0f;
    }

    float nextNoise()
    {
        const float x = random.nextFloat() * 2.0f - 1.0f;
        return signal == Signal::denormalNoise ? x * 1.0e-40f : x;
    }

    Signal signal;
    double sampleRate;
    juce::Random random { 4321 };
    juce::int64 samplesMade = 0;
    int blocksMade = 0;
};

inline bool isFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;

    return true;
}

/** Checks the parameter at index: registered in that place, under the learn id (the
    id without spaces), shown as `shown` when given, with the range start..end. */
inline void expectParameterAt (InternalPlugin& effect, int index, const juce::String& id, const char* shown, float start, float end)
{
    auto* param = effect.getParam (index);
    ASSERT_NE (param, nullptr) << id;
    EXPECT_EQ (effect.getParameters()[index], param) << id << " registered in this order";
    EXPECT_EQ (param->getIdentifier().toString(), id.removeCharacters (" "));

    if (shown != nullptr)
    {
        EXPECT_EQ (param->getParamName(), shown) << id;
    }

    EXPECT_NEAR (param->getNormalisableRange().start, start, 1.0e-4f) << id;
    EXPECT_NEAR (param->getNormalisableRange().end, end, 1.0e-3f) << id;
}

/** What the audio thread did during a run. */
struct AudioThreadReport
{
    std::size_t allocations = 0, locks = 0, writes = 0;
    bool lastBlockFinite = false;
};

/** Processes numBlocks stereo blocks of the signal on a thread of its own, as a
    host's audio thread would, on a processor already prepared for rate and block
    size. The first block (where a processor may take over what prepare made) is
    not counted; the others are. betweenBlocks, when given, runs on the audio
    thread before each counted block, outside the count, as a stand-in for what
    the host does between blocks. When stop is given, the run also ends once it is set. */
inline AudioThreadReport processOnAudioThread (juce::AudioProcessor& processor, double rate, int blockSize, Signal signal,
                                               int numBlocks = 4, const std::function<void (int)>& betweenBlocks = {},
                                               const std::atomic<bool>* stop = nullptr)
{
    AudioThreadReport report;
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        SignalSource source (signal, rate);

        for (int b = 0; b < numBlocks && (stop == nullptr || ! stop->load()); ++b)
        {
            source.fill (block);

            if (betweenBlocks)
                betweenBlocks (b);

            if (b == 0)
            {
                processor.processBlock (block, midi);
                continue;
            }

            const testing_support::ScopedAllocationCounter counter;
            processor.processBlock (block, midi);
            report.allocations += counter.count();
            report.locks += counter.locks();
            report.writes += counter.writes();
        }

        report.lastBlockFinite = isFinite (block);
    });

    audio.join();
    return report;
}

/** Prepares the processor on the calling thread, as a host does before it starts
    its audio callbacks, then runs processOnAudioThread. */
inline AudioThreadReport runOnAudioThread (juce::AudioProcessor& processor, double rate, int blockSize, Signal signal,
                                           int numBlocks = 4, const std::function<void (int)>& betweenBlocks = {})
{
    processor.setPlayConfigDetails (2, 2, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    return processOnAudioThread (processor, rate, blockSize, signal, numBlocks, betweenBlocks);
}

/** The run neither allocated, locked nor wrote on the audio thread, and its last block
    was finite. */
inline void expectRealtimeSafe (const AudioThreadReport& report)
{
    EXPECT_EQ (report.allocations, 0u) << "allocations on the audio thread";
    EXPECT_EQ (report.locks, 0u) << "blocking locks on the audio thread";
    EXPECT_EQ (report.writes, 0u) << "writes (posts) on the audio thread";
    EXPECT_TRUE (report.lastBlockFinite);
}

//==============================================================================
/** A play head that reports a time in samples the test sets. */
struct FixedPlayHead : public juce::AudioPlayHead
{
    explicit FixedPlayHead (juce::int64 t = 0) : time (t) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (time.load());
        return info;
    }

    std::atomic<juce::int64> time;
};

/** Sets the shared rate and transport (tempo, time signature, position, play state)
    for a test and puts them back after. */
struct ScopedSharedTransport
{
    ScopedSharedTransport (double rate, double bpm, int beatsPerBar)
        : shared (getSharedData()), oldRate (shared->deviceSetup.sampleRate), oldPosition (shared->playHead.position)
    {
        shared->deviceSetup.sampleRate = rate;
        set (bpm, beatsPerBar);
    }

    ~ScopedSharedTransport()
    {
        shared->deviceSetup.sampleRate = oldRate;
        shared->playHead.position = oldPosition;
        shared->playHead.publish();
    }

    void set (double bpm, int beatsPerBar)
    {
        shared->playHead.position.setBpm (bpm);
        shared->playHead.position.setTimeSignature (juce::AudioPlayHead::TimeSignature { beatsPerBar, 4 });
        shared->playHead.publish();
    }

    void setPlaying (bool playing, double ppq)
    {
        shared->playHead.position.setIsPlaying (playing);
        shared->playHead.position.setPpqPosition (ppq);
        shared->playHead.publish();
    }

    std::shared_ptr<MySharedData> shared;
    double oldRate;
    juce::AudioPlayHead::PositionInfo oldPosition;
};

//==============================================================================
using Process = std::function<void (juce::AudioBuffer<float>&)>;

/** Runs a stereo signal through process in blocks of blockSize, in place. */
inline void processInBlocks (const Process& process, juce::AudioBuffer<float>& signal, int blockSize)
{
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, signal.getNumSamples() - start);
        juce::AudioBuffer<float> piece (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, n);
        process (piece);
    }
}

inline double rms (const float* x, int n)
{
    double sum = 0.0;

    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];

    return n > 0 ? std::sqrt (sum / n) : 0.0;
}

/** The gain in dB of channel 0 for a sine of frequency (amplitude 0.5, both channels),
    measured by RMS over the second half of a run of the given length. */
inline double sineGainDb (const Process& process, double frequency, double rate, int blockSize = 512, double seconds = 0.5)
{
    const int n = juce::jmax (2, (int) (seconds * rate));
    juce::AudioBuffer<float> signal (2, n);

    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 2; ++ch)
            signal.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));

    juce::AudioBuffer<float> input (signal);
    processInBlocks (process, signal, blockSize);

    const double in = rms (input.getReadPointer (0, n / 2), n - n / 2);
    const double out = rms (signal.getReadPointer (0, n / 2), n - n / 2);
    return 20.0 * std::log10 (juce::jmax (out, 1.0e-12) / in);
}

/** Levels in dB of harmonics 2 .. numHarmonics + 1 of fundamental in samples, relative
    to the fundamental, from a Hann-windowed FFT of the newest power-of-two length
    (the largest magnitude within two bins of each harmonic). */
inline std::vector<double> harmonicLevelsDb (const float* samples, int numSamples, double fundamental, double rate, int numHarmonics)
{
    int order = 0;

    while ((2 << order) <= numSamples && order < 16)
        ++order;

    const int n = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> work ((size_t) (2 * n), 0.0f);

    for (int i = 0; i < n; ++i)
        work[(size_t) i] = samples[numSamples - n + i] * (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / n));

    fft.performFrequencyOnlyForwardTransform (work.data(), true);

    auto peakNear = [&] (double frequency)
    {
        const int centre = (int) std::lround (frequency / rate * n);
        float peak = 0.0f;

        for (int k = juce::jmax (0, centre - 2); k <= juce::jmin (n / 2, centre + 2); ++k)
            peak = juce::jmax (peak, work[(size_t) k]);

        return (double) peak;
    };

    const double reference = juce::jmax (peakNear (fundamental), 1.0e-20);
    std::vector<double> levels;

    for (int h = 2; h <= numHarmonics + 1; ++h)
        levels.push_back (h * fundamental < rate * 0.5 ? 20.0 * std::log10 (juce::jmax (peakNear (h * fundamental), 1.0e-20) / reference)
                                                       : -300.0);

    return levels;
}

/** The delay in samples of a unit impulse through process: where channel 0's output
    peaks (-1 for a silent output). */
inline int impulseDelay (const Process& process, int length = 4096, int blockSize = 512)
{
    juce::AudioBuffer<float> signal (2, length);
    signal.clear();
    signal.setSample (0, 0, 1.0f);
    signal.setSample (1, 0, 1.0f);
    processInBlocks (process, signal, blockSize);

    int peak = -1;
    float peakLevel = 0.0f;

    for (int i = 0; i < length; ++i)
        if (std::abs (signal.getSample (0, i)) > peakLevel)
        {
            peakLevel = std::abs (signal.getSample (0, i));
            peak = i;
        }

    return peak;
}
} // namespace effect_testing
