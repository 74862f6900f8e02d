#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

/** Sliding-window level detector: the RMS of the last W samples by a running
    sum of squares and the window's peak by a monotonic index queue, both in
    constant time per sample. Nothing is measured until a length is set. */
class RmsWindow
{
public:
    RmsWindow() = default;

    /** Sets the window length W (> 0) and clears the window; the rings grow to at least 2W. */
    void setWindowLength (int newLength);
    int getWindowLength() const noexcept { return windowLength; }

    void pushSample (float x) noexcept;
    void pushSamples (const float* data, int numSamples) noexcept;

    /** Safe from any thread: the levels as of the last push. */
    float getRms() const noexcept { return publishedRms.load (std::memory_order_relaxed); }
    float getPeak() const noexcept { return publishedPeak.load (std::memory_order_relaxed); }

private:
    void push (float x) noexcept;
    void updateRms() noexcept;
    float currentPeak() const noexcept;

    std::vector<float> samples;
    std::vector<double> squares;
    std::vector<int32_t> peakQueue;
    int32_t queueHead = 0, queueTail = 0;
    int32_t position = 0;
    int32_t windowLength = 0;
    double sumOfSquares = 0.0;
    int32_t peakIndex = 0;
    double rms = 0.0;

    // Meters read these on the message thread while the audio thread pushes.
    std::atomic<float> publishedRms { 0.0f }, publishedPeak { 0.0f };
};
