#include "dsp/GaussianNoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace gaussian_noise_tests
{
namespace
{
double normalBelow (double z) { return 0.5 * std::erfc (-z / std::sqrt (2.0)); }

std::vector<float> draw (std::uint64_t seed, int n)
{
    GaussianNoise noise (seed);
    std::vector<float> x ((size_t) n);
    noise.fill (x.data(), n);
    return x;
}
} // namespace

TEST (GaussianNoise, FollowsTheNormalCurveThroughTheShouldersAndBothTails)
{
    // Fine bins across +-5 deviations against the normal curve (a chi-square over the whole
    // shape: the rectangles, the wedges beside them and the tails beyond 3.44), then the
    // shares far out, where a tail drawn wrongly shows first.
    constexpr int n = 4000000;

    for (const std::uint64_t seed : { 1ull, 0x9e3779b97f4a7c15ull, 0xffffffffffffffffull })
    {
        SCOPED_TRACE (seed);
        const auto x = draw (seed, n);

        constexpr double width = 0.05, edge = 5.0;
        constexpr int bins = (int) (2.0 * edge / width) + 2; // one bin beyond each end
        std::vector<int> counts ((size_t) bins, 0);

        for (const float v : x)
        {
            ASSERT_TRUE (std::isfinite (v));
            const int b = v < -edge ? 0 : v >= edge ? bins - 1 : 1 + std::clamp ((int) std::floor ((v + edge) / width), 0, bins - 3);
            ++counts[(size_t) b];
        }

        double chiSquare = 0.0;

        for (int b = 0; b < bins; ++b)
        {
            const double lo = b == 0 ? -1.0e9 : -edge + (b - 1) * width;
            const double hi = b == bins - 1 ? 1.0e9 : -edge + b * width;
            const double expected = n * (normalBelow (hi) - normalBelow (lo));
            const double d = counts[(size_t) b] - expected;
            chiSquare += d * d / expected;
        }

        // bins - 1 degrees of freedom: mean about 201, deviation about 20.
        EXPECT_LT (chiSquare, (bins - 1) + 6.0 * std::sqrt (2.0 * (bins - 1)));

        const struct
        {
            double beyond;
        } shares[] = { { 3.0 }, { 3.442619855899 }, { 3.8 }, { 4.3 } };

        for (const auto& s : shares)
        {
            int above = 0, below = 0;

            for (const float v : x)
            {
                above += v > s.beyond ? 1 : 0;
                below += v < -s.beyond ? 1 : 0;
            }

            const double expected = n * (1.0 - normalBelow (s.beyond));
            const double allowed = 5.0 * std::sqrt (expected) + 2.0;
            EXPECT_NEAR (above, expected, allowed) << "above " << s.beyond;
            EXPECT_NEAR (below, expected, allowed) << "below " << -s.beyond;
        }
    }
}

TEST (GaussianNoise, NeighboursAndSizesAreIndependent)
{
    // No likeness between neighbours, nor between one's size and the next one's sign or
    // size (the layer, the sign and the place in a layer come from one draw); different
    // seeds give different streams.
    constexpr int n = 2000000;
    const auto x = draw (42, n);
    double lag = 0.0, sizeToSign = 0.0, sizeToSize = 0.0;
    const double meanSize = std::sqrt (2.0 / 3.141592653589793);

    for (int i = 1; i < n; ++i)
    {
        lag += (double) x[(size_t) i] * x[(size_t) i - 1];
        sizeToSign += (std::abs ((double) x[(size_t) i - 1]) - meanSize) * (x[(size_t) i] > 0.0f ? 1.0 : -1.0);
        sizeToSize += (std::abs ((double) x[(size_t) i - 1]) - meanSize) * (std::abs ((double) x[(size_t) i]) - meanSize);
    }

    const double bound = 5.0 / std::sqrt ((double) n);
    EXPECT_NEAR (lag / n, 0.0, bound);
    EXPECT_NEAR (sizeToSign / n, 0.0, bound);
    EXPECT_NEAR (sizeToSize / n, 0.0, bound);

    const auto other = draw (43, 1000);
    int same = 0;

    for (size_t i = 0; i < other.size(); ++i)
        same += other[i] == x[i] ? 1 : 0;

    EXPECT_LT (same, 5);
}

} // namespace gaussian_noise_tests
