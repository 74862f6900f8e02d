#pragma once

#include <algorithm>
#include <cmath>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

/** Adds the squares of n samples, each exact in double, and their largest magnitude to
    sum and peak. The level windows all sum in this order, so that their levels agree
    bit for bit. */
inline void squaresAndPeak (const float* data, int n, double& sum, float& peak) noexcept
{
    int i = 0;

   #if defined (__SSE2__) && ! defined (__SANITIZE_THREAD__)
    const auto signBit = _mm_set1_ps (-0.0f);
    // Four running sums, so that the additions do not wait on each other.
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
