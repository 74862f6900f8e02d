#pragma once

#include <cstdint>

/** Four floats at a time in the compiler's vector types, for detectors that turn
    levels into gains per sample: a branch-free log2 and exp2 (relative error near
    1e-7, the rounding of a float) instead of a library call per value.

    The same functions work on eight floats inside kernels compiled for AVX2 and
    chosen at run time (hasAvx2()); each lane computes exactly what it would in four. */
namespace vector_maths
{
using Floats = float __attribute__ ((vector_size (16)));
using Ints = std::int32_t __attribute__ ((vector_size (16)));
using UInts = std::uint32_t __attribute__ ((vector_size (16)));
constexpr int lanes = 4;

using Floats8 = float __attribute__ ((vector_size (32)));
using Ints8 = std::int32_t __attribute__ ((vector_size (32)));
using UInts8 = std::uint32_t __attribute__ ((vector_size (32)));

template <typename F>
struct LaneTypes;

template <>
struct LaneTypes<Floats>
{
    using I = Ints;
    using U = UInts;
};

template <>
struct LaneTypes<Floats8>
{
    using I = Ints8;
    using U = UInts8;
};

/** Whether this processor runs AVX2 code (read once). */
inline bool hasAvx2() noexcept
{
   #if defined (__x86_64__) || defined (__i386__)
    // The feature bits are read here if nothing has read them yet: a caller's static
    // initialiser may run before the runtime's own.
    static const bool has = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();
    return has;
   #else
    return false;
   #endif
}

inline Floats splat (float v) noexcept { return Floats { v, v, v, v }; }

/** log2Fast for either width into out; always inlined, so that it takes its caller's
    instruction set (and no eight-float value crosses a call). */
template <typename F>
[[gnu::always_inline]] inline void log2Lanes (const F& x, F& out) noexcept
{
    using I = typename LaneTypes<F>::I;
    using U = typename LaneTypes<F>::U;
    // x = m 2^e with m in [sqrt 0.5, sqrt 2); log2 m from the series of 2 atanh ((m - 1) / (m + 1)) / ln 2.
    // The bit arithmetic wraps (unsigned) where a lane holds a negative number.
    const auto bits = (U) x;
    const I e = ((I) (bits - 0x3f3504f3u)) >> 23;
    const auto m = (F) (bits - (U) (e * (1 << 23)));
    const F u = (m - 1.0f) / (m + 1.0f), u2 = u * u, u4 = u2 * u2;
    // Paired terms keep the chain of dependent operations short.
    const F series = (2.8853900818f + 0.9617966939f * u2) + u4 * ((0.5770780164f + 0.4121985831f * u2) + u4 * 0.3205988980f);
    out = __builtin_convertvector (e, F) + u * series;
}

/** exp2Fast for either width into out; always inlined, as log2Lanes. */
template <typename F>
[[gnu::always_inline]] inline void exp2Lanes (const F& exponent, F& out) noexcept
{
    F y = exponent;
    using I = typename LaneTypes<F>::I;
    const F low = F {} - 126.0f, high = F {} + 126.0f;
    y = y < -126.0f ? low : y;
    y = y > 126.0f ? high : y;
    const I whole = __builtin_convertvector (y + 126.0f, I) - 126; // floor, as y + 126 >= 0
    const F f = y - __builtin_convertvector (whole, F);
    // A fifth-degree fit of 2^f on [0, 1) (relative error 8e-8), exactly 1 at f = 0 so
    // that no reduction stays unity; paired terms keep the chain of operations short.
    const F f2 = f * f;
    const F p = (1.0f + 6.9315136286e-01f * f)
                + f2 * ((2.4016415360e-01f + 5.5800446787e-02f * f) + f2 * (9.0166879574e-03f + 1.8671827256e-03f * f));
    out = p * (F) ((whole + 127) << 23);
}

/** Finite for every x >= 0, subnormals and 0 included; lanes with other values give
    meaningless numbers, so callers may pass a whole vector and use only some lanes. */
inline Floats log2Fast (Floats x) noexcept
{
    Floats out;
    log2Lanes (x, out);
    return out;
}

/** y is held to -126 .. 126. */
inline Floats exp2Fast (Floats y) noexcept
{
    Floats out;
    exp2Lanes (y, out);
    return out;
}
} // namespace vector_maths
