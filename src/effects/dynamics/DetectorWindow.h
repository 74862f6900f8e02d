#pragma once

#include <cstdint>
#include <vector>

/** The compressor detector's sliding level window: the RMS and the peak of the last W
    samples, as of any sample of the block under way. Its readings equal RmsWindow's for
    the same samples bit for bit: the same runs of the same ring geometry, summed in the
    same order. It reads them from a copy of the block taken once, after the window's
    history, where they were stored long before: a window pushed sample by sample and
    read at once makes every read wait for the pushes' stores.

    setSize() allocates; the rest does not. */
class DetectorWindow
{
public:
    struct Levels
    {
        float rms = 0.0f, peak = 0.0f;
    };

    /** Sets the window length W (> 0) and the longest block, and clears the window. */
    void setSize (int windowLength, int maxBlock);
    int getWindowLength() const noexcept { return windowLength; }
    int getMaxBlock() const noexcept { return maxBlock; }

    /** Takes the next n samples (n at most the longest block). */
    void beginBlock (const float* data, int n) noexcept;
    /** The levels of the window that ends with sample i of the block begun (samples
        before the first ever taken count as silence). */
    Levels levelsAt (int i) const noexcept;
    /** Done with the block: its last W samples become the history. */
    void endBlock() noexcept;

private:
    std::vector<float> samples; // the last W samples before the block, then the block
    int windowLength = 0, maxBlock = 0, ringLength = 0;
    int blockLength = 0;
    int ringIndex = 0; // where the block's first sample falls in RmsWindow's ring
    int64_t taken = 0; // samples before the block
};
