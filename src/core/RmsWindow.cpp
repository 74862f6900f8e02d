#include "RmsWindow.h"

#include <algorithm>
#include <cmath>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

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

/** Adds the squares of n samples (in double) and their largest magnitude to sum and
    peak, reading them once; with copy set, also copies them to dest. */
template <bool copy>
void measureBlock (const float* data, float* dest, int n, double& sum, float& peak) noexcept
{
   #if defined (__SSE2__)
    // Squares are summed four to a lane in float (relative error below 3e-7, well
    // inside what the meters promise), then those sums in double.
    const auto signBit = _mm_set1_ps (-0.0f);
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
    __m128 top = _mm_setzero_ps();
    int i = 0;

    for (; i + 16 <= n; i += 16)
    {
        const auto a = _mm_loadu_ps (data + i), b = _mm_loadu_ps (data + i + 4);
        const auto c = _mm_loadu_ps (data + i + 8), d = _mm_loadu_ps (data + i + 12);
        if constexpr (copy)
        {
            _mm_storeu_ps (dest + i, a);
            _mm_storeu_ps (dest + i + 4, b);
            _mm_storeu_ps (dest + i + 8, c);
            _mm_storeu_ps (dest + i + 12, d);
        }

        top = _mm_max_ps (top, _mm_max_ps (_mm_max_ps (_mm_andnot_ps (signBit, a), _mm_andnot_ps (signBit, b)),
                                           _mm_max_ps (_mm_andnot_ps (signBit, c), _mm_andnot_ps (signBit, d))));

        const auto squares = _mm_add_ps (_mm_add_ps (_mm_mul_ps (a, a), _mm_mul_ps (b, b)),
                                         _mm_add_ps (_mm_mul_ps (c, c), _mm_mul_ps (d, d)));
        s0 = _mm_add_pd (s0, _mm_cvtps_pd (squares));
        s1 = _mm_add_pd (s1, _mm_cvtps_pd (_mm_movehl_ps (squares, squares)));
    }

    alignas (16) double sums[2];
    _mm_store_pd (sums, _mm_add_pd (s0, s1));
    alignas (16) float tops[4];
    _mm_store_ps (tops, top);
    sum += sums[0] + sums[1];
    peak = std::max ({ peak, tops[0], tops[1], tops[2], tops[3] });
    data += i;
    n -= i;

    if constexpr (copy)
        dest += i;
   #endif

    if constexpr (copy)
        std::copy (data, data + n, dest);

    sum += sumOfSquares (data, n);
    peak = std::max (peak, peakMagnitude (data, n));
}

constexpr double fixedScale = 0x1p64;
} // namespace

RmsWindow::FixedSum RmsWindow::toFixed (double sumOfSquares) noexcept
{
    // Clamped so that a window of chunks cannot overflow; NaN counts as the largest.
    // Converted in two exact halves: a direct conversion is a library call.
    const double scaled = sumOfSquares * fixedScale;

    if (! (scaled < 0x1p112))
        return (FixedSum) 1 << 112;

    const auto high = (uint64_t) (scaled * 0x1p-64);
    const auto low = (uint64_t) (scaled - (double) high * 0x1p64);
    return ((FixedSum) high << 64) + (FixedSum) low;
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
    const auto fixed = toFixed (current.sumOfSquares);
    chunks[(size_t) (number & chunkMask)] = { fixed, current.peak };
    wholeChunkSum += fixed;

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
        wholeChunkSum -= chunks[(size_t) (firstCounted & chunkMask)].sumOfSquares;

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

        measureBlock<true> (data, samples.data() + ringPosition, n, current.sumOfSquares, current.peak);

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
        measureBlock<false> (samples.data() + ringPosition, nullptr, n, sum, peak);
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

float RmsWindow::rmsOf (const float* data, int numSamples) noexcept
{
    if (numSamples <= 0)
        return 0.0f;

    double sum = 0.0;
    float peak = 0.0f;
    measureBlock<false> (data, nullptr, numSamples, sum, peak);
    return (float) std::sqrt (sum / numSamples);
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
