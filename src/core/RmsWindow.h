#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

/** Sliding-window level detector: the RMS and the peak of the last W samples,
    published after every push. Samples are summed in fixed chunks as they
    arrive (squares in double, maxima of magnitudes). The whole chunks of the
    window are kept as one exact fixed-point total and a queue of falling chunk
    peaks, so a push costs a copy and a sum per sample plus at most one chunk
    of samples at the window's start, whatever W is, and nothing drifts. Nothing
    is measured until a length is set. */
class RmsWindow
{
public:
    RmsWindow() = default;

    /** Sets the window length W (> 0) and clears the window (allocates). */
    void setWindowLength (int newLength);
    int getWindowLength() const noexcept { return windowLength; }

    void pushSample (float x) noexcept;
    void pushSamples (const float* data, int numSamples) noexcept;

    /** Safe from any thread: the levels as of the last push. */
    float getRms() const noexcept { return publishedRms.load (std::memory_order_relaxed); }
    float getPeak() const noexcept { return publishedPeak.load (std::memory_order_relaxed); }

    static constexpr int chunkLength = 128;

    /** The RMS of a block, summed as the windows sum (within 1e-6 of a sum in double). */
    static float rmsOf (const float* data, int numSamples) noexcept;

private:
    // Sums of squares in units of 2^-64: adding and removing chunks is exact.
    __extension__ using FixedSum = __int128;

    struct ChunkTotal
    {
        double sumOfSquares = 0.0;
        float peak = 0.0f;
    };

    struct StoredChunk
    {
        FixedSum sumOfSquares = 0;
        float peak = 0.0f;
    };

    void append (const float* data, int numSamples) noexcept;
    void completeChunk() noexcept;
    /** Drops the whole chunks before firstChunk from the running totals. */
    void retireChunksBefore (int64_t firstChunk) noexcept;
    void publish() noexcept;
    void measureSamples (int64_t from, int64_t to, double& sum, float& peak) const noexcept;
    static FixedSum toFixed (double sumOfSquares) noexcept;

    std::vector<float> samples;     // the last samples, a ring indexed by absolute position
    std::vector<StoredChunk> chunks; // totals of completed chunks, a ring indexed by chunk number
    std::vector<int64_t> peakQueue; // chunk numbers of falling peaks, a ring indexed by queue position
    int64_t sampleMask = 0, chunkMask = 0;
    int64_t queueHead = 0, queueTail = 0;
    FixedSum wholeChunkSum = 0;     // chunks firstCounted .. the last completed one
    int64_t firstCounted = 0;
    ChunkTotal current;             // the chunk being filled
    int64_t written = 0;            // samples pushed since the length was set
    int32_t windowLength = 0;

    // Meters read these on the message thread while the audio thread pushes.
    std::atomic<float> publishedRms { 0.0f }, publishedPeak { 0.0f };
};
