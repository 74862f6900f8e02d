/*
 * Holds ringRemainder to the exact double std::fmod gives, for five ring lengths, over edge values
 * and long running sums.
 */
#include "effects/time/RingPosition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace ring_position_tests
{
namespace
{
bool sameBits (double a, double b)
{
    // Comparing bytes tells -0.0 from 0.0, which == would call equal.
    return std::memcmp (&a, &b, sizeof (double)) == 0;
}
} // namespace

TEST (RingRemainder, EqualsFmodBitForBit)
{
    const std::vector<int> lengths { 1, 7, 2048, 96000, 384000 };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    for (const int length : lengths)
    {
        const double l = length;
        // The factor 1.0 - 1.0e-16 gives the double just below l, where a wrap is easiest to get
        // wrong.
        std::vector<double> xs { 0.0, -0.0, 0.25, l, -l, l - 1.0e-9, -l + 1.0e-9, l * (1.0 - 1.0e-16), 2.0 * l, 3.0 * l + 0.5,
                                 -3.0 * l - 0.5, 1000.0 * l + 0.1, -1.0e6 * l - 0.7, 4.5e15, -4.6e15, 1.0e300, nan, inf, -inf };

        // Long sums of fractional steps, as read positions accumulate them.
        double sum = 0.3;

        // For length 1 the step is 0.383, so x runs 0.683, 1.066 and on to about 766.
        for (int i = 0; i < 2000; ++i)
            xs.push_back (sum += 0.37 * l + 0.013);

        for (const double x : xs)
        {
            const double want = std::fmod (x, l);
            const double got = ringRemainder (x, length);
            // NaN and infinite x give NaN, whose bits may differ, so two NaNs count as a match.
            EXPECT_TRUE (sameBits (got, want) || (std::isnan (got) && std::isnan (want))) << x << " mod " << length << ": " << got << " vs " << want;
        }
    }
}

} // namespace ring_position_tests
