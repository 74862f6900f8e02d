#pragma once

#include <cmath>

/** std::fmod (x, length) for positions in a ring of a whole number of samples,
    without the library's loop. Below 2^52 the whole multiples of the length and
    each correction by one length are exact, so the result equals fmod's bit for bit. */
inline double ringRemainder (double x, int length) noexcept
{
    const auto l = (double) length;

    // A position at most one length past the ring: one exact subtraction.
    if (x >= 0.0 && x < 2.0 * l)
        return x >= l ? x - l : x;

    if (! (std::abs (x) < 4503599627370496.0) || length <= 0)
        return std::fmod (x, l);

    double r = x - std::trunc (x / l) * l;

    // The quotient may be rounded by one either way.
    if (x >= 0.0)
    {
        while (r < 0.0)
            r += l;

        while (r >= l)
            r -= l;

        return r;
    }

    while (r > 0.0)
        r -= l;

    while (r <= -l)
        r += l;

    return r == 0.0 ? -0.0 : r; // fmod keeps the dividend's sign
}
