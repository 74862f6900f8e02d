#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

/** Sliding-window level detector: the RMS and the peak of the last W samples as
    of the last push. A push only copies the samples into a ring; the levels are
    measured from the ring when read, summed in double, so the audio thread pays
    one copy per sample and a reader gets the exact window. Reads from another
    thread retry while a push overwrites the samples they read (a sequence lock).
    Nothing is measured until a length is set. */
class RmsWindow
{
public:
    RmsWindow() = default;

    /** Sets the window length W (> 0) and clears the window (allocates; not while
        another thread reads the levels). */
    void setWindowLength (int newLength);
    int getWindowLength() const noexcept { return windowLength; }

    void pushSample (float x) noexcept;
    void pushSamples (const float* data, int numSamples) noexcept;

    struct Levels
    {
        float rms = 0.0f, peak = 0.0f;
    };

    /** Safe from any thread: the levels as of the last push (costs a pass over the window). */
    float getRms() const noexcept { return read().rms; }
    float getPeak() const noexcept { return read().peak; }
    /** Both levels from one pass over the window. */
    Levels getLevels() const noexcept { return read(); }

    /** The RMS of a block, summed as the windows sum (within 1e-6 of a sum in double). */
    static float rmsOf (const float* data, int numSamples) noexcept;

private:
    Levels read() const noexcept;
    /** The levels of the window ending at position end, read sample by sample. */
    Levels measure (int64_t end) const noexcept;

    static constexpr int ringSlack = 512;
    std::vector<float> samples; // the last samples, a ring indexed by absolute position
    int32_t windowLength = 0;

    // The pushing thread announces the positions it is about to overwrite (claimed)
    // before writing them and publishes them (written) after.
    std::atomic<int64_t> written { 0 }, claimed { 0 };
    // What a reader falls back on while pushes keep overtaking it.
    mutable std::atomic<float> lastRms { 0.0f }, lastPeak { 0.0f };
};
