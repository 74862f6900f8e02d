#pragma once

#include <cmath>
#include <emmintrin.h>

/** Two doubles, the left channel's in the low lane and the right's in the high one, for
    models that run both channels in one vector. SSE2 only (the x86-64 baseline). The
    arithmetic operators of the compiler's vector types (+ - * /) are the scalar IEEE
    operations lane by lane, and every helper here matches its scalar twin, NaNs included,
    so a lane gives bit for bit what the scalar code gives. */
namespace StereoLanes
{
using Lanes = __m128d;

inline Lanes pair (double left, double right) noexcept { return _mm_set_pd (right, left); }
inline Lanes both (double value) noexcept { return _mm_set1_pd (value); }
inline double leftOf (Lanes v) noexcept { return _mm_cvtsd_f64 (v); }
inline double rightOf (Lanes v) noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }

/** A lane of `mask` all ones picks `a`, all zeros `b`. */
inline Lanes select (Lanes mask, Lanes a, Lanes b) noexcept { return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b)); }

/** Bit 0 for the left lane, bit 1 for the right. */
inline int laneBits (Lanes mask) noexcept { return _mm_movemask_pd (mask); }

inline Lanes abs (Lanes v) noexcept { return _mm_andnot_pd (_mm_set1_pd (-0.0), v); }

/** std::max (a, b) and std::min (a, b): maxpd and minpd return their second operand on a NaN. */
inline Lanes max (Lanes a, Lanes b) noexcept { return _mm_max_pd (b, a); }
inline Lanes min (Lanes a, Lanes b) noexcept { return _mm_min_pd (b, a); }

/** juce::jlimit (lo, hi, v) for lo <= hi. */
inline Lanes limit (Lanes lo, Lanes hi, Lanes v) noexcept { return _mm_min_pd (hi, _mm_max_pd (lo, v)); }

/** All ones in the lanes that hold a finite value. */
inline Lanes finite (Lanes v) noexcept { return _mm_cmpeq_pd (_mm_sub_pd (v, v), _mm_setzero_pd()); }

/** FilterMath::softClip(), lane by lane. */
inline Lanes softClip (Lanes v) noexcept
{
    const auto v2 = v * v;
    return v * (v2 + both (27.0)) / (v2 * v2 + both (9.0) * v2 + both (27.0));
}

/** FilterMath::flushTinyStates() on the lanes set in `mask` of n states. */
inline void flushTinyLanes (Lanes* states, int n, Lanes mask) noexcept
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

/** All ones in the lanes whose bit (as laneBits() gives them) is set. */
inline Lanes maskOf (int bits) noexcept
{
    return _mm_castsi128_pd (_mm_set_epi64x ((bits & 2) != 0 ? -1 : 0, (bits & 1) != 0 ? -1 : 0));
}
} // namespace StereoLanes
