#pragma once

#include "FilterMath.h"

#include <emmintrin.h>

/**
    The warped cutoff coefficient of a run of cutoffs, four at a time. A moving cutoff
    otherwise pays FilterMath::warp()'s division one sample at a time inside each model's
    coefficient update. SSE's float operations are the scalar ones, taken in warp()'s order,
    so each value is the one the model's own update gives, bit for bit.
*/
namespace cutoff_runs
{
/** How a model turns its held cutoff into warp()'s argument. */
enum class Scale
{
    divideByRate, // fc / rate
    timesInverseRate // fc * (1 / rate), the inverse kept by the model
};

/** g[i] = warp (held (cutoff[i]) / rate) (or times `rateFactor`, as `scale` says) for i < n,
    with held (c) = c < 20 ? 20 : jmin (c, top). `g` has room for n rounded up to four. */
template <Scale scale>
inline void warpCutoffs (const float* cutoffs, int n, float top, float rateFactor, float* g) noexcept
{
    const auto low = _mm_set1_ps (20.0f), high = _mm_set1_ps (top), factor = _mm_set1_ps (rateFactor);
    const auto one = _mm_set1_ps (1.0f), bend = _mm_set1_ps (0.721125f), pi = _mm_set1_ps (juce::MathConstants<float>::pi), four = _mm_set1_ps (4.0f);

    for (int i = 0; i < n; i += 4)
    {
        // A whole four in one load: gathered one by one, the vector load would wait for the
        // four scalar stores to reach memory.
        __m128 v;

        if (i + 4 <= n)
        {
            v = _mm_loadu_ps (cutoffs + i);
        }
        else
        {
            alignas (16) float c[4] { 20.0f, 20.0f, 20.0f, 20.0f };

            for (int j = 0; i + j < n; ++j)
                c[j] = cutoffs[i + j];

            v = _mm_load_ps (c);
        }

        // jmin (c, top) is (top < c ? top : c), which _mm_min_ps (top, c) gives, NaN included.
        const auto held = _mm_or_ps (_mm_and_ps (_mm_cmplt_ps (v, low), low), _mm_andnot_ps (_mm_cmplt_ps (v, low), _mm_min_ps (high, v)));
        const auto x = scale == Scale::divideByRate ? _mm_div_ps (held, factor) : _mm_mul_ps (held, factor);
        const auto x2 = _mm_mul_ps (x, x);
        const auto numerator = _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (one, _mm_mul_ps (bend, x2)), pi), x);
        _mm_storeu_ps (g + i, _mm_div_ps (numerator, _mm_sub_ps (one, _mm_mul_ps (four, x2))));
    }
}
} // namespace cutoff_runs
