#pragma once

#include <cmath>

/** std::fmod (x, length) for ring positions, without the library call where x lies
    within a few ring lengths: each subtraction of the whole length is exact there
    (|x| < 2^53), so the result equals fmod's bit for bit. */
inline double ringRemainder (double x, double length) noexcept
{
    constexpr double nearby = 64.0;

    if (! (std::abs (x) < nearby * length) || ! (length > 0.0))
        return std::fmod (x, length);

    if (x >= 0.0)
    {
        while (x >= length)
            x -= length;
    }
    else
    {
        while (x <= -length)
            x += length;

        if (x == 0.0)
            return -0.0; // fmod keeps the dividend's sign
    }

    return x;
}
