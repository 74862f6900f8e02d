#include "DetectorWindow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
/** Adds the squares of n samples, each exact in double, and their largest magnitude to
    sum and peak, in RmsWindow's order. */
void squaresAndPeak (const float* data, int n, double& sum, float& peak) noexcept
{
    int i = 0;

   #if defined (__SSE2__) && ! defined (__SANITIZE_THREAD__)
    const auto signBit = _mm_set1_ps (-0.0f);
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
    __m128 top = _mm_setzero_ps();

    for (; i + 8 <= n; i += 8)
    {
        const auto a = _mm_loadu_ps (data + i), b = _mm_loadu_ps (data + i + 4);
        const auto a0 = _mm_cvtps_pd (a), a1 = _mm_cvtps_pd (_mm_movehl_ps (a, a));
        const auto b0 = _mm_cvtps_pd (b), b1 = _mm_cvtps_pd (_mm_movehl_ps (b, b));
        s0 = _mm_add_pd (s0, _mm_mul_pd (a0, a0));
        s1 = _mm_add_pd (s1, _mm_mul_pd (a1, a1));
        s2 = _mm_add_pd (s2, _mm_mul_pd (b0, b0));
        s3 = _mm_add_pd (s3, _mm_mul_pd (b1, b1));
        top = _mm_max_ps (top, _mm_max_ps (_mm_andnot_ps (signBit, a), _mm_andnot_ps (signBit, b)));
    }

    alignas (16) double sums[2];
    _mm_store_pd (sums, _mm_add_pd (_mm_add_pd (s0, s1), _mm_add_pd (s2, s3)));
    alignas (16) float tops[4];
    _mm_store_ps (tops, top);
    sum += sums[0] + sums[1];
    peak = std::max ({ peak, tops[0], tops[1], tops[2], tops[3] });
   #endif

    for (; i < n; ++i)
    {
        sum += (double) data[i] * (double) data[i];
        peak = std::max (peak, std::abs (data[i]));
    }
}
} // namespace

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
