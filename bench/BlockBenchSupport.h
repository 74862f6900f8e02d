#pragma once

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Helpers for benchmarks that run whole blocks: a temporary data folder for the
// processors' shared state, a stereo test signal, sets of prefilled blocks timed
// back to back (so the clock is read once per batch), and the per-sample counters.
namespace block_bench
{
/** Holds standard output back while it lives: the style sheet writes debug lines
    when it is built or recoloured, and they are not what a benchmark times. */
struct QuietStdout
{
    QuietStdout() : previous (std::cout.rdbuf (sink.rdbuf())) {}
    ~QuietStdout() { std::cout.rdbuf (previous); }

    std::ostringstream sink;
    std::streambuf* previous;
};

/** CPU seconds of the calling thread, so that other work on a busy machine is not counted. */
inline double threadSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

/** Points the data folders at a temporary folder for the whole run, unless the
    caller set them: processors load and save shared state there. */
inline void useTemporaryDataFolders()
{
    struct Folder
    {
        Folder()
        {
            if (std::getenv ("BRINDLEX_DATA_DIR") != nullptr)
                return;

            root = juce::File::createTempFile ("brindlex-bench");
            root.getChildFile ("user").createDirectory();
            root.getChildFile ("shared").createDirectory();
            ::setenv ("BRINDLEX_DATA_DIR", root.getChildFile ("user").getFullPathName().toRawUTF8(), 1);
            ::setenv ("BRINDLEX_SHARED_DATA_DIR", root.getChildFile ("shared").getFullPathName().toRawUTF8(), 1);
        }

        ~Folder()
        {
            if (root != juce::File())
                root.deleteRecursively();
        }

        juce::File root;
    };

    static Folder folder;
}

/** Two sines and a little noise per channel, peaking near -3 dBFS, looped. */
class TestSignal
{
public:
    static constexpr int length = 1 << 17; // a multiple of every block length used

    explicit TestSignal (double rate)
        : channels (2, std::vector<float> ((size_t) length))
    {
        juce::Random random (1234);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
            {
                const auto t = (double) i / rate;
                channels[(size_t) ch][(size_t) i] = (float) (0.4 * std::sin (juce::MathConstants<double>::twoPi * (220.0 + 3.0 * ch) * t)
                                                             + 0.25 * std::sin (juce::MathConstants<double>::twoPi * 3300.0 * t + ch)
                                                             + 0.05 * (random.nextDouble() * 2.0 - 1.0));
            }
    }

    /** Copies the next buffer-length stretch into buffer, times gain. */
    void fill (juce::AudioBuffer<float>& buffer, float gain = 1.0f)
    {
        const int n = buffer.getNumSamples();

        if (position + n > length)
            position = 0;

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::copyWithMultiply (buffer.getWritePointer (ch), channels[(size_t) (ch % 2)].data() + position, gain, n);

        position += n;
    }

private:
    std::vector<std::vector<float>> channels;
    int position = 0;
};

/** Enough stereo blocks of one length to cover about batchSamples samples. */
struct BlockSet
{
    static constexpr int batchSamples = 8192;

    explicit BlockSet (int blockLength)
    {
        for (int i = 0; i < juce::jmax (1, batchSamples / blockLength); ++i)
            blocks.emplace_back (2, blockLength);
    }

    void refill (TestSignal& signal, float gain = 1.0f)
    {
        for (auto& b : blocks)
            signal.fill (b, gain);
    }

    /** Thread CPU seconds taken by work (buffer&) on every block in turn. */
    template <typename Work>
    double time (Work&& work)
    {
        const auto start = threadSeconds();

        for (auto& b : blocks)
            work (b);

        benchmark::ClobberMemory();
        return threadSeconds() - start;
    }

    int numBlocks() const { return (int) blocks.size(); }

    std::vector<juce::AudioBuffer<float>> blocks;
};

/** ns per host sample (one sample of every channel) and the real-time factor at hostRate. */
inline void reportPerSample (benchmark::State& state, double seconds, double hostSamples, double hostRate)
{
    if (seconds <= 0.0 || hostSamples <= 0.0)
        return;

    state.counters["ns_per_sample"] = seconds * 1.0e9 / hostSamples;
    state.counters["realtime_x"] = hostSamples / hostRate / seconds;
    state.SetItemsProcessed ((int64_t) hostSamples);
}
/** Times our work and a peer's on equal blocks of the same signal in the same
    iterations; reports ours per sample, the peer's as "<peer>_ns_per_sample" and
    the ratio as "ratio_to_<peer>". */
template <typename Ours, typename Peer>
void timeBesidePeer (benchmark::State& state, int blockLength, double rate, Ours&& ourWork, Peer&& peerWork,
                     const std::string& peer, float inputGain = 1.0f)
{
    TestSignal ourSignal (rate), peerSignal (rate);
    BlockSet ours (blockLength), theirs (blockLength);
    double ourSeconds = 0.0, peerSeconds = 0.0;

    for (auto _ : state)
    {
        ours.refill (ourSignal, inputGain);
        theirs.refill (peerSignal, inputGain);
        const auto a = ours.time (ourWork);
        peerSeconds += theirs.time (peerWork);
        ourSeconds += a;
        state.SetIterationTime (a);
    }

    const auto samples = (double) state.iterations() * ours.numBlocks() * blockLength;
    reportPerSample (state, ourSeconds, samples, rate);
    state.counters[peer + "_ns_per_sample"] = peerSeconds * 1.0e9 / samples;
    state.counters["ratio_to_" + peer] = ourSeconds / peerSeconds;
}
} // namespace block_bench
