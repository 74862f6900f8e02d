#include "RmsWindow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

// A reader may race a push on the ring's samples; the sequence lock throws such
// reads away. Under the thread sanitizer both sides go through atomics so that it
// sees the hand-over; elsewhere the push is a plain copy.
inline void storeSamples (float* dest, const float* source, int n) noexcept
{
   #if defined (__SANITIZE_THREAD__)
    for (int i = 0; i < n; ++i)
        __atomic_store (dest + i, const_cast<float*> (source + i), __ATOMIC_RELAXED);
   #else
    std::memcpy (dest, source, (size_t) n * sizeof (float));
   #endif
}

#if defined (__SSE2__) && ! defined (__SANITIZE_THREAD__)
/** Adds the squares of n samples, each exact in double, and their largest magnitude to sum and peak. */
void squaresAndPeak (const float* data, int n, double& sum, float& peak) noexcept
{
    const auto signBit = _mm_set1_ps (-0.0f);
    // Four running sums, so that the additions do not wait on each other.
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
    __m128 top = _mm_setzero_ps();
    int i = 0;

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

    for (; i < n; ++i)
    {
        sum += (double) data[i] * (double) data[i];
        peak = std::max (peak, std::abs (data[i]));
    }
}
#endif

inline float loadSample (const float* p) noexcept
{
    float x;
    __atomic_load (const_cast<float*> (p), &x, __ATOMIC_RELAXED);
    return x;
}
} // namespace

void RmsWindow::setWindowLength (int newLength)
{
    if (newLength == windowLength || newLength <= 0)
        return;

    windowLength = newLength;
    written = 0;
    claimed = 0;
    lastRms = 0.0f;
    lastPeak = 0.0f;

    // Room for the window plus a push, so a reader mostly finishes before its samples
    // are overwritten (else it retries). No larger: every push writes into it, and a
    // chain of processors keeps dozens of these rings warm in the cache at once.
    samples.assign ((size_t) (newLength + ringSlack), 0.0f);
}

void RmsWindow::pushSample (float x) noexcept
{
    pushSamples (&x, 1);
}

void RmsWindow::pushSamples (const float* data, int numSamples) noexcept
{
    if (windowLength == 0 || numSamples <= 0)
        return;

    const auto ringLength = (int64_t) samples.size();
    const auto start = written.load (std::memory_order_relaxed);
    const auto end = start + numSamples;

    claimed.store (end, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    // Only the newest ring's worth of a long push can still be read.
    auto from = std::max (start, end - ringLength);
    data += from - start;

    while (from < end)
    {
        const auto position = (int) (from % ringLength);
        const auto n = (int) std::min (end - from, ringLength - position);
        storeSamples (samples.data() + position, data, n);
        data += n;
        from += n;
    }

    written.store (end, std::memory_order_release);
}

RmsWindow::Levels RmsWindow::measure (int64_t end) const noexcept
{
    // Samples before the first push count as silence.
    const auto start = std::max<int64_t> (0, end - windowLength);
    double sum = 0.0;
    float peak = 0.0f;

    const auto ringLength = (int64_t) samples.size();

   #if defined (__SSE2__) && ! defined (__SANITIZE_THREAD__)
    // The window lies in at most two runs of the ring; each is read four samples at a
    // time, squared and summed in double as below (only the order of the sum differs).
    for (auto from = start; from < end;)
    {
        const auto position = from % ringLength;
        const auto n = (int) std::min (end - from, ringLength - position);
        squaresAndPeak (samples.data() + position, n, sum, peak);
        from += n;
    }
   #else
    for (auto i = start; i < end;)
    {
        const auto position = i % ringLength;
        const auto stop = std::min (end, i + (ringLength - position));

        for (const auto* p = samples.data() + position; i < stop; ++i, ++p)
        {
            const auto x = loadSample (p);
            sum += (double) x * (double) x;
            peak = std::max (peak, std::abs (x));
        }
    }
   #endif

    return { (float) std::sqrt (sum / (double) windowLength), peak };
}

RmsWindow::Levels RmsWindow::read() const noexcept
{
    if (windowLength == 0)
        return {};

    const auto ringLength = (int64_t) samples.size();

    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const auto end = written.load (std::memory_order_acquire);
        const auto levels = measure (end);
        std::atomic_thread_fence (std::memory_order_acquire);

        // Valid unless a push has begun overwriting the oldest sample read.
        if (claimed.load (std::memory_order_relaxed) <= std::max<int64_t> (0, end - windowLength) + ringLength)
        {
            lastRms.store (levels.rms, std::memory_order_relaxed);
            lastPeak.store (levels.peak, std::memory_order_relaxed);
            return levels;
        }
    }

    return { lastRms.load (std::memory_order_relaxed), lastPeak.load (std::memory_order_relaxed) };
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
