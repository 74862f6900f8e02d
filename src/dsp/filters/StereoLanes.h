#pragma once

#include <emmintrin.h>

#include <cfloat>
#include <cmath>

/**
    A left and a right filter model run in the two lanes of one SSE2 vector of doubles.
    SSE2's double operations are the scalar ones, so a lane that keeps the order of its
    model's scalar code gives that model's result bit for bit. min() and max() keep the
    choice std::min and std::max make for equal values and NaN; select() stands in for a
    per-lane branch. + - * / on a Pair are the compiler's lane-wise operations (the x86-64
    baseline has no fused multiply-add to contract them into). Float parts of a model run
    the same way in lanes 0 and 1 of a float vector.
*/
namespace stereo_lanes
{
using Pair = __m128d;

inline Pair pair (double left, double right) noexcept { return _mm_set_pd (right, left); }
inline Pair both (double value) noexcept { return _mm_set1_pd (value); }
inline double left (Pair v) noexcept { return _mm_cvtsd_f64 (v); }
inline double right (Pair v) noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }

/** The two floats widened to double. */
inline Pair load (const float* left, const float* right) noexcept
{
    return _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (left), _mm_load_ss (right)));
}

/** Two floats in lanes 0 and 1 of a float vector, and back. */
inline __m128 loadFloats (const float* left, const float* right) noexcept
{
    return _mm_unpacklo_ps (_mm_load_ss (left), _mm_load_ss (right));
}

inline void storeFloats (__m128 v, float* left, float* right) noexcept
{
    _mm_store_ss (left, v);
    _mm_store_ss (right, _mm_shuffle_ps (v, v, 1));
}

/** Lanes of a float vector holding a finite value. */
inline __m128 isFiniteFloat (__m128 v) noexcept
{
    return _mm_cmple_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), v), _mm_set1_ps (FLT_MAX));
}

/** std::min (a, b) and std::max (a, b), lane by lane. */
inline Pair min (Pair a, Pair b) noexcept { return _mm_min_pd (b, a); }
inline Pair max (Pair a, Pair b) noexcept { return _mm_max_pd (b, a); }

inline Pair negate (Pair v) noexcept { return _mm_xor_pd (v, _mm_set1_pd (-0.0)); }
inline Pair abs (Pair v) noexcept { return _mm_andnot_pd (_mm_set1_pd (-0.0), v); }

/** mask ? a : b, lane by lane (a mask lane is all ones or all zeros). */
inline Pair select (Pair mask, Pair a, Pair b) noexcept
{
    return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b));
}

inline Pair less (Pair a, Pair b) noexcept { return _mm_cmplt_pd (a, b); }
inline Pair lessOrEqual (Pair a, Pair b) noexcept { return _mm_cmple_pd (a, b); }

/** Lanes holding a finite value (NaN compares false). */
inline Pair isFinite (Pair v) noexcept { return _mm_cmple_pd (abs (v), _mm_set1_pd (DBL_MAX)); }

/** Bit 0 for the left lane of a mask, bit 1 for the right. */
inline int lanes (Pair mask) noexcept { return _mm_movemask_pd (mask); }
constexpr int bothLanes = 3;

/** FilterMath::softClip() on the lanes of a float vector. */
inline __m128 softClipFloats (__m128 v) noexcept
{
    const auto v2 = _mm_mul_ps (v, v);
    return _mm_div_ps (_mm_mul_ps (v, _mm_add_ps (v2, _mm_set1_ps (27.0f))),
                       _mm_add_ps (_mm_add_ps (_mm_mul_ps (v2, v2), _mm_mul_ps (_mm_set1_ps (9.0f), v2)), _mm_set1_ps (27.0f)));
}

/** juce::jlimit (lo, hi, v) for lo <= hi. */
inline Pair limit (Pair lo, Pair hi, Pair v) noexcept { return _mm_min_pd (hi, _mm_max_pd (lo, v)); }

/** FilterMath::softClip(), lane by lane. */
inline Pair softClip (Pair v) noexcept
{
    const auto v2 = v * v;
    return v * (v2 + both (27.0)) / (v2 * v2 + both (9.0) * v2 + both (27.0));
}

/** FilterMath::flushTinyStates() on the lanes set in `mask` of n states. */
inline void flushTinyLanes (Pair* states, int n, Pair mask) noexcept
{
    const auto floor = both (1.0e-30);

    for (int i = 0; i < n; ++i)
        states[i] = select (mask, (states[i] + floor) - floor, states[i]);
}

/** Bit 0 if the left input sample is silent as FilterMath::isSilent() has it, bit 1 for the right. */
inline int silentBits (float left, float right) noexcept
{
    return (std::abs (left) < 1.0e-15f ? 1 : 0) | (std::abs (right) < 1.0e-15f ? 2 : 0);
}

/** All ones in the lanes whose bit (as lanes() gives them) is set. */
inline Pair maskOf (int bits) noexcept
{
    return _mm_castsi128_pd (_mm_set_epi64x ((bits & 2) != 0 ? -1 : 0, (bits & 1) != 0 ? -1 : 0));
}

/** Writes the lanes of y back as floats. A lane gone non-finite writes 0 and clears
    its own model, as that model's processSample() would: the vector state is stored
    first and loaded again after, so the reset reaches the state the loop runs on. */
template <typename Store, typename ResetLeft, typename ResetRight, typename Load>
inline void writeLanesClearingNonFinite (Pair y, float& leftOut, float& rightOut, Store&& store,
                                         ResetLeft&& resetLeft, ResetRight&& resetRight, Load&& load)
{
    const auto finite = lanes (isFinite (y));

    if (finite != bothLanes)
    {
        store();

        if ((finite & 1) == 0)
            resetLeft();

        if ((finite & 2) == 0)
            resetRight();

        load();
    }

    leftOut = (finite & 1) != 0 ? (float) left (y) : 0.0f;
    rightOut = (finite & 2) != 0 ? (float) right (y) : 0.0f;
}
} // namespace stereo_lanes
