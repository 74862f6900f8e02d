#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

/** A phase that adds a fixed increment k every sample in floating point and wraps at a
    limit (x += k; if (x >= limit) x = fmod (x, limit)), worked out without the
    sample-to-sample chain of additions. Within one binade, below the limit and away from
    ties, every addition rounds the same way, so a run of sums is exactly x + j * r with
    r the first rounded step; the edges are stepped one at a time. The values are those
    of the sample-by-sample loop, bit for bit. */
namespace PhaseAccumulation
{
namespace detail
{
/** For x > 0: top = 2^e with x in [2^(e-1), 2^e), and u = 2^(e - digits), the spacing of
    x's binade. Read from x's exponent bits (what frexp and ldexp give, without the
    library calls) whenever both are normal numbers; the library otherwise. */
template <typename T>
void binadeOf (T x, T& top, T& u) noexcept
{
    using Bits = std::conditional_t<sizeof (T) == 4, uint32_t, uint64_t>;
    constexpr int mantissaBits = std::numeric_limits<T>::digits - 1;
    constexpr Bits exponentMask = (Bits (1) << (sizeof (T) * 8 - 1 - mantissaBits)) - 1;
    const auto biased = (std::bit_cast<Bits> (x) >> mantissaBits) & exponentMask;

    // x = 1.m 2^(biased - bias): top's biased exponent is one more, u's digits - 1 fewer than x's.
    if (biased > Bits (mantissaBits) && biased + 1 < exponentMask)
    {
        top = std::bit_cast<T> ((biased + 1) << mantissaBits);
        u = std::bit_cast<T> ((biased - Bits (mantissaBits)) << mantissaBits);
        return;
    }

    int e = 0;
    std::frexp (x, &e);
    top = std::ldexp (T (1), e);
    u = std::ldexp (T (1), e - std::numeric_limits<T>::digits);
}

/** The next value below a positive limit, as nextafter (limit, 0) gives it. */
template <typename T>
T below (T limit) noexcept
{
    using Bits = std::conditional_t<sizeof (T) == 4, uint32_t, uint64_t>;

    if (limit > T (0) && limit <= std::numeric_limits<T>::max())
        return std::bit_cast<T> (std::bit_cast<Bits> (limit) - 1);

    return std::nextafter (limit, T (0));
}

/** How many further steps of r from x stay in x's binade and below the limit, where the
    rounding of every sum is known; 0 when the next step must be taken one at a time. */
template <typename T>
int steadySteps (T x, T k, T limit, T& r, int maxSteps) noexcept
{
    if (! (x > T (0) && k > T (0) && x < limit) || maxSteps <= 0)
        return 0;

    T top, u; // x lies in [top / 2, top), where sums are u apart
    binadeOf (x, top, u);

    // A sum that falls exactly between two neighbours rounds to the even one, which
    // alternates; those increments are stepped one at a time.
    const T q = k / u;

    if (q - std::floor (q) == T (0.5))
        return 0;

    r = (x + k) - x;

    if (! (r > T (0)))
        return 0;

    // Each result y stays at or below top - u (so the exact sum stays below top) and
    // below the limit; one step less than the room allows, for safety.
    // Both ends are finite, so the smaller is what fmin gives.
    const double highest = (double) top - (double) u, lowest = (double) below (limit);
    const double room = (highest < lowest ? highest : lowest) - (double) x;
    const double steps = std::floor (room / (double) r) - 1.0;

    if (! (steps >= 1.0))
        return 0;

    return steps < (double) maxSteps ? (int) steps : maxSteps;
}

template <typename T>
void step (T& x, T k, T limit) noexcept
{
    x += k;

    if (x >= limit)
        x = std::fmod (x, limit);
}
} // namespace detail

/** Writes the n values x takes into out and returns the last (x itself when n is 0). */
inline float run (float x, float k, float limit, float* out, int n) noexcept
{
    for (int i = 0; i < n;)
    {
        float r = 0.0f;
        const int m = detail::steadySteps (x, k, limit, r, n - i);

        if (m == 0)
        {
            detail::step (x, k, limit);
            out[i++] = x;
            continue;
        }

        // Exact: every x + j r is a multiple of the binade's spacing below its top.
        for (int j = 1; j <= m; ++j)
            out[i + j - 1] = x + (float) j * r;

        x = out[i + m - 1];
        i += m;
    }

    return x;
}

/** The value x has after n steps. */
inline double advance (double x, double k, double limit, int n) noexcept
{
    for (int i = 0; i < n;)
    {
        double r = 0.0;
        const int m = detail::steadySteps (x, k, limit, r, n - i);

        if (m == 0)
        {
            detail::step (x, k, limit);
            ++i;
            continue;
        }

        x += (double) m * r;
        i += m;
    }

    return x;
}
} // namespace PhaseAccumulation
