#pragma once

#include <cmath>
#include <limits>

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
/** How many further steps of r from x stay in x's binade and below the limit, where the
    rounding of every sum is known; 0 when the next step must be taken one at a time. */
template <typename T>
int steadySteps (T x, T k, T limit, T& r, int maxSteps) noexcept
{
    if (! (x > T (0) && k > T (0) && x < limit) || maxSteps <= 0)
        return 0;

    int e = 0;
    std::frexp (x, &e); // x lies in [2^(e-1), 2^e)
    const T top = std::ldexp (T (1), e);
    const T u = std::ldexp (T (1), e - std::numeric_limits<T>::digits); // the spacing there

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
    const double room = std::fmin ((double) top - (double) u, (double) std::nextafter (limit, T (0))) - (double) x;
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
