#include "DetectorWindow.h"
#include "dsp/SquaresAndPeak.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void DetectorWindow::setSize (int newWindowLength, int newMaxBlock)
{
    newWindowLength = std::max (1, newWindowLength);
    newMaxBlock = std::max (1, newMaxBlock);

    // Another block length keeps the history, as RmsWindow keeps its samples.
    if (newWindowLength == windowLength)
    {
        maxBlock = newMaxBlock;
        samples.resize ((size_t) (windowLength + maxBlock), 0.0f);
        blockLength = 0;
        return;
    }

    windowLength = newWindowLength;
    maxBlock = newMaxBlock;
    // RmsWindow's ring: the window plus its slack. Where it wraps decides how a window's
    // sum is split, and so its rounding.
    ringLength = windowLength + std::max (512, windowLength / 4);
    samples.assign ((size_t) (windowLength + maxBlock), 0.0f);
    blockLength = 0;
    ringIndex = 0;
    taken = 0;
}

void DetectorWindow::beginBlock (const float* data, int n) noexcept
{
    blockLength = std::clamp (n, 0, maxBlock);
    std::memcpy (samples.data() + windowLength, data, (size_t) blockLength * sizeof (float));
}

DetectorWindow::Levels DetectorWindow::levelsAt (int i) const noexcept
{
    if (windowLength == 0)
        return {};

    // The window's samples, and where the first falls in the ring: the window lies in
    // at most two runs of it, summed one after the other.
    const int count = (int) std::min<int64_t> (taken + i + 1, windowLength);
    const float* first = samples.data() + windowLength + i + 1 - count;
    int index = ringIndex + i + 1 - count;

    if (index < 0)
        index += ringLength;
    else if (index >= ringLength)
        index %= ringLength;

    double sum = 0.0;
    float peak = 0.0f;
    const int run = std::min (count, ringLength - index);
    squaresAndPeak (first, run, sum, peak);

    if (run < count)
        squaresAndPeak (first + run, count - run, sum, peak);

    return { (float) std::sqrt (sum / (double) windowLength), peak };
}

void DetectorWindow::endBlock() noexcept
{
    std::memmove (samples.data(), samples.data() + blockLength, (size_t) windowLength * sizeof (float));
    taken += blockLength;
    ringIndex = (int) ((ringIndex + (int64_t) blockLength) % ringLength);
    blockLength = 0;
}
