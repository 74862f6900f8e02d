#include "dsp/VectorMaths.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace vector_maths_tests
{
using namespace vector_maths;

TEST (VectorMaths, Log2AndExp2AgreeWithTheLibraryToFloatRounding)
{
    double worstLog = 0.0, worstExp = 0.0;

    // Levels from far below -100 dB to well above full scale, and the exponents of
    // gains from -120 to +120 dB.
    for (float x = 1.0e-7f; x < 64.0f; x *= 1.0037f)
    {
        const Floats in { x, x * 1.001f, x * 1.002f, x * 1.003f };
        const Floats r = log2Fast (in);

        for (int j = 0; j < lanes; ++j)
        {
            // In float steps of the result (at least that of 1): two steps are rounding.
            const double exact = std::log2 ((double) in[j]);
            const double floatStep = std::max (1.0, std::abs (exact)) * 1.1920929e-7;
            worstLog = std::max (worstLog, std::abs (r[j] - exact) / floatStep);
        }
    }

    for (float y = -20.0f; y < 20.0f; y += 0.0013f)
    {
        const Floats r = exp2Fast (splat (y));
        worstExp = std::max (worstExp, std::abs (r[0] / std::exp2 ((double) y) - 1.0));
    }

    EXPECT_LT (worstLog, 2.0);
    EXPECT_LT (worstExp, 2.0e-7);
}

TEST (VectorMaths, UnityZeroAndSubnormalsStayExactOrFinite)
{
    const Floats one = exp2Fast (Floats { 0.0f, -0.0f, 1.0f, -3.0f });
    EXPECT_EQ (one[0], 1.0f) << "no gain change stays exactly unity";
    EXPECT_EQ (one[1], 1.0f);
    EXPECT_EQ (one[2], 2.0f);
    EXPECT_EQ (one[3], 0.125f);

    const Floats tiny = log2Fast (Floats { 0.0f, 1.0e-42f, 1.0f, 1.0e-30f });
    for (int j = 0; j < lanes; ++j)
        EXPECT_TRUE (std::isfinite (tiny[j])) << j;
    EXPECT_LT (tiny[0], -120.0f);
    EXPECT_NEAR (tiny[2], 0.0f, 1.0e-7f);

    // Lanes a caller discards may hold anything; the others stay right.
    const Floats mixed = log2Fast (Floats { -0.5f, 4.0f, -std::numeric_limits<float>::infinity(), 0.5f });
    EXPECT_NEAR (mixed[1], 2.0f, 1.0e-6f);
    EXPECT_NEAR (mixed[3], -1.0f, 1.0e-6f);

    const Floats held = exp2Fast (Floats { -1000.0f, 1000.0f, -126.0f, 126.0f });
    for (int j = 0; j < lanes; ++j)
        EXPECT_TRUE (std::isfinite (held[j]) && held[j] > 0.0f) << j;
}

} // namespace vector_maths_tests
