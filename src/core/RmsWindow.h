#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

/** Sliding-window level detector: the RMS and the peak of the last W samples,
    published after every push. Samples are summed in fixed chunks as they
    arrive (squares in double, maxima of magnitudes), so a push costs a copy and
    a sum per sample and the window is measured once per push from at most one
    chunk of samples and W / chunk chunk totals, without running sums that
    drift. Nothing is measured until a length is set. */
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

    static constexpr int chunkLength = 64;

private:
    struct ChunkTotal
    {
        double sumOfSquares = 0.0;
        float peak = 0.0f;
    };

    void append (const float* data, int numSamples) noexcept;
    void publish() noexcept;
    void measureSamples (int64_t from, int64_t to, double& sum, float& peak) const noexcept;

    std::vector<float> samples;     // the last samples, a ring indexed by absolute position
    std::vector<ChunkTotal> chunks; // totals of completed chunks, a ring indexed by chunk number
    ChunkTotal current;             // the chunk being filled
    int64_t written = 0;            // samples pushed since the length was set
    int32_t windowLength = 0;

    // Meters read these on the message thread while the audio thread pushes.
    std::atomic<float> publishedRms { 0.0f }, publishedPeak { 0.0f };
};
