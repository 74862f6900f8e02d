#pragma once

#include <cstdint>

/** Four floats at a time in the compiler's vector types, for detectors that turn
    levels into gains per sample: a branch-free log2 and exp2 (relative error near
    1e-7, the rounding of a float) instead of a library call per value. */
namespace vector_maths
{
using Floats = float __attribute__ ((vector_size (16)));
using Ints = std::int32_t __attribute__ ((vector_size (16)));
using UInts = std::uint32_t __attribute__ ((vector_size (16)));
constexpr int lanes = 4;

inline Floats splat (float v) noexcept { return Floats { v, v, v, v }; }

/** Finite for every x >= 0, subnormals and 0 included; lanes with other values give
    meaningless numbers, so callers may pass a whole vector and use only some lanes. */
inline Floats log2Fast (Floats x) noexcept
{
    // x = m 2^e with m in [sqrt 0.5, sqrt 2); log2 m from the series of 2 atanh ((m - 1) / (m + 1)) / ln 2.
    // The bit arithmetic wraps (unsigned) where a lane holds a negative number.
    const auto bits = (UInts) x;
    const Ints e = ((Ints) (bits - 0x3f3504f3u)) >> 23;
    const auto m = (Floats) (bits - (UInts) (e * (1 << 23)));
    const Floats u = (m - 1.0f) / (m + 1.0f), u2 = u * u, u4 = u2 * u2;
    // Paired terms keep the chain of dependent operations short.
    const Floats series = (2.8853900818f + 0.9617966939f * u2) + u4 * ((0.5770780164f + 0.4121985831f * u2) + u4 * 0.3205988980f);
    return __builtin_convertvector (e, Floats) + u * series;
}

/** y is held to -126 .. 126. */
inline Floats exp2Fast (Floats y) noexcept
{
    y = y < -126.0f ? splat (-126.0f) : y;
    y = y > 126.0f ? splat (126.0f) : y;
    const Ints whole = __builtin_convertvector (y + 126.0f, Ints) - 126; // floor, as y + 126 >= 0
    const Floats f = y - __builtin_convertvector (whole, Floats);
    // A fifth-degree fit of 2^f on [0, 1) (relative error 8e-8), exactly 1 at f = 0 so
    // that no reduction stays unity; paired terms keep the chain of operations short.
    const Floats f2 = f * f;
    const Floats p = (1.0f + 6.9315136286e-01f * f)
                     + f2 * ((2.4016415360e-01f + 5.5800446787e-02f * f) + f2 * (9.0166879574e-03f + 1.8671827256e-03f * f));
    return p * (Floats) ((whole + 127) << 23);
}
} // namespace vector_maths
