#include "RmsWindow.h"

#include <algorithm>
#include <cmath>

namespace
{
double sumOfSquares (const float* data, int n) noexcept
{
    double sum = 0.0;

    // Summed in double, in whatever order the vector unit likes.
    #pragma omp simd reduction(+ : sum)
    for (int i = 0; i < n; ++i)
        sum += (double) data[i] * (double) data[i];

    return sum;
}

float peakMagnitude (const float* data, int n) noexcept
{
    if (n <= 0)
        return 0.0f;

    const auto range = juce::FloatVectorOperations::findMinAndMax (data, n);
    return std::max (-range.getStart(), range.getEnd());
}
} // namespace

void RmsWindow::setWindowLength (int newLength)
{
    if (newLength == windowLength || newLength <= 0)
        return;

    windowLength = newLength;
    written = 0;
    current = {};
    publishedRms = 0.0f;
    publishedPeak = 0.0f;

    // Room for the window plus the chunk being filled, so the oldest partial
    // chunk of the window is still there to be read sample by sample.
    samples.assign ((size_t) (newLength + 2 * chunkLength), 0.0f);
    chunks.assign ((size_t) (newLength / chunkLength + 3), {});
}

void RmsWindow::append (const float* data, int numSamples) noexcept
{
    const auto ringLength = (int64_t) samples.size();

    while (numSamples > 0)
    {
        const auto inChunk = (int) (written % chunkLength);
        const auto ringPosition = (int) (written % ringLength);
        const auto n = std::min ({ numSamples, chunkLength - inChunk, (int) (ringLength - ringPosition) });

        std::copy (data, data + n, samples.data() + ringPosition);
        current.sumOfSquares += sumOfSquares (data, n);
        current.peak = std::max (current.peak, peakMagnitude (data, n));

        written += n;
        data += n;
        numSamples -= n;

        if (written % chunkLength == 0)
        {
            chunks[(size_t) ((written / chunkLength - 1) % (int64_t) chunks.size())] = current;
            current = {};
        }
    }
}

void RmsWindow::measureSamples (int64_t from, int64_t to, double& sum, float& peak) const noexcept
{
    const auto ringLength = (int64_t) samples.size();

    while (from < to)
    {
        const auto ringPosition = (int) (from % ringLength);
        const auto n = (int) std::min (to - from, ringLength - ringPosition);
        sum += sumOfSquares (samples.data() + ringPosition, n);
        peak = std::max (peak, peakMagnitude (samples.data() + ringPosition, n));
        from += n;
    }
}

void RmsWindow::publish() noexcept
{
    // Samples before the first push count as silence.
    const auto start = std::max<int64_t> (0, written - windowLength);
    const auto firstWholeChunk = (start + chunkLength - 1) / chunkLength;
    const auto currentChunk = written / chunkLength;

    double sum = 0.0;
    float peak = 0.0f;

    if (firstWholeChunk >= currentChunk)
    {
        measureSamples (start, written, sum, peak);
    }
    else
    {
        measureSamples (start, firstWholeChunk * chunkLength, sum, peak);

        for (auto c = firstWholeChunk; c < currentChunk; ++c)
        {
            const auto& total = chunks[(size_t) (c % (int64_t) chunks.size())];
            sum += total.sumOfSquares;
            peak = std::max (peak, total.peak);
        }

        sum += current.sumOfSquares;
        peak = std::max (peak, current.peak);
    }

    publishedRms.store ((float) std::sqrt (sum / (double) windowLength), std::memory_order_relaxed);
    publishedPeak.store (peak, std::memory_order_relaxed);
}

void RmsWindow::pushSample (float x) noexcept
{
    pushSamples (&x, 1);
}

void RmsWindow::pushSamples (const float* data, int numSamples) noexcept
{
    if (windowLength == 0)
        return;

    append (data, numSamples);
    publish();
}
