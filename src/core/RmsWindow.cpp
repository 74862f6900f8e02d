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

constexpr double fixedScale = 0x1p64;
} // namespace

RmsWindow::FixedSum RmsWindow::toFixed (double sumOfSquares) noexcept
{
    // Clamped so that a window of chunks cannot overflow; NaN counts as the largest.
    const double scaled = sumOfSquares * fixedScale;
    return scaled < 0x1p112 ? (FixedSum) scaled : (FixedSum) 0x1p112;
}

void RmsWindow::setWindowLength (int newLength)
{
    if (newLength == windowLength || newLength <= 0)
        return;

    windowLength = newLength;
    written = 0;
    current = {};
    wholeChunkSum = 0;
    firstCounted = 0;
    queueHead = queueTail = 0;
    publishedRms = 0.0f;
    publishedPeak = 0.0f;

    // Room for the window plus the chunk being filled, so the oldest partial
    // chunk of the window is still there to be read sample by sample.
    // Rings of powers of two, so positions wrap by a mask.
    samples.assign ((size_t) juce::nextPowerOfTwo (newLength + 2 * chunkLength), 0.0f);
    chunks.assign ((size_t) juce::nextPowerOfTwo (newLength / chunkLength + 3), {});
    peakQueue.assign (chunks.size(), 0);
    sampleMask = (int64_t) samples.size() - 1;
    chunkMask = (int64_t) chunks.size() - 1;
}

void RmsWindow::completeChunk() noexcept
{
    const auto number = written / chunkLength - 1;
    chunks[(size_t) (number & chunkMask)] = current;
    wholeChunkSum += toFixed (current.sumOfSquares);

    while (queueTail > queueHead
           && chunks[(size_t) (peakQueue[(size_t) ((queueTail - 1) & chunkMask)] & chunkMask)].peak
                  <= current.peak)
        --queueTail;

    peakQueue[(size_t) (queueTail++ & chunkMask)] = number;
    current = {};

    // Chunks that no longer reach into the window leave the totals now, before the rings reuse their places.
    retireChunksBefore ((std::max<int64_t> (0, written - windowLength) + chunkLength - 1) / chunkLength);
}

void RmsWindow::retireChunksBefore (int64_t firstChunk) noexcept
{
    const auto completed = written / chunkLength;

    for (; firstCounted < std::min (firstChunk, completed); ++firstCounted)
        wholeChunkSum -= toFixed (chunks[(size_t) (firstCounted & chunkMask)].sumOfSquares);

    while (queueTail > queueHead && peakQueue[(size_t) (queueHead & chunkMask)] < firstChunk)
        ++queueHead;
}

void RmsWindow::append (const float* data, int numSamples) noexcept
{
    const auto ringLength = (int64_t) samples.size();

    while (numSamples > 0)
    {
        const auto inChunk = (int) (written % chunkLength);
        const auto ringPosition = (int) (written & sampleMask);
        const auto n = std::min ({ numSamples, chunkLength - inChunk, (int) (ringLength - ringPosition) });

        std::copy (data, data + n, samples.data() + ringPosition);
        current.sumOfSquares += sumOfSquares (data, n);
        current.peak = std::max (current.peak, peakMagnitude (data, n));

        written += n;
        data += n;
        numSamples -= n;

        if (written % chunkLength == 0)
            completeChunk();
    }
}

void RmsWindow::measureSamples (int64_t from, int64_t to, double& sum, float& peak) const noexcept
{
    const auto ringLength = (int64_t) samples.size();

    while (from < to)
    {
        const auto ringPosition = (int) (from & sampleMask);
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
        retireChunksBefore (firstWholeChunk);
        measureSamples (start, firstWholeChunk * chunkLength, sum, peak);

        sum += (double) wholeChunkSum / fixedScale + current.sumOfSquares;
        peak = std::max (peak, current.peak);

        if (queueTail > queueHead)
            peak = std::max (peak, chunks[(size_t) (peakQueue[(size_t) (queueHead & chunkMask)] & chunkMask)].peak);
    }

    publishedRms.store ((float) std::sqrt (std::max (0.0, sum) / (double) windowLength), std::memory_order_relaxed);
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
