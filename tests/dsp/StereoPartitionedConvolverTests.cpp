#include "dsp/StereoPartitionedConvolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace stereo_partitioned_convolver_tests
{
namespace
{
std::vector<float> noise (int n, int seed, float level)
{
    juce::Random random (seed);
    std::vector<float> x ((size_t) n);

    for (auto& s : x)
        s = (random.nextFloat() * 2.0f - 1.0f) * level;

    return x;
}

/** Decaying noise: every partition of a long response carries something to hear. */
std::vector<float> response (int n, int seed)
{
    auto h = noise (n, seed, 0.5f);

    for (int i = 0; i < n; ++i)
        h[(size_t) i] *= std::pow (0.01f, (float) i / (float) n);

    return h;
}

std::vector<double> convolved (const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<double> y (x.size(), 0.0);

    for (size_t i = 0; i < x.size(); ++i)
        for (size_t k = 0; k < h.size() && k <= i; ++k)
            y[i] += (double) h[k] * x[i - k];

    return y;
}

/** The largest difference from expected, relative to expected's peak. */
double relativeError (const std::vector<float>& out, const std::vector<double>& expected)
{
    double worst = 0.0, peak = 0.0;

    for (size_t i = 0; i < out.size(); ++i)
    {
        worst = std::max (worst, std::abs (out[i] - expected[i]));
        peak = std::max (peak, std::abs (expected[i]));
    }

    return worst / peak;
}

/** Runs left and right through c in calls cycling through sizes, in place. */
void runInCalls (StereoPartitionedConvolver& c, std::vector<float>& left, std::vector<float>& right, const std::vector<int>& sizes)
{
    const int n = (int) left.size();

    for (int start = 0, call = 0; start < n; ++call)
    {
        const int m = std::min (sizes[(size_t) call % sizes.size()], n - start);
        c.process (left.data() + start, right.data() + start, left.data() + start, right.data() + start, m);
        start += m;
    }
}
} // namespace

// Each channel must be its own convolution with the response, from the first sample,
// whatever the response's length against the partitions and however the calls cut
// the signal: both channels share one complex transform, so a fault in keeping them
// apart shows as one channel leaking into the other (the two signals differ in level
// and content).
TEST (StereoPartitionedConvolver, EachChannelIsItsOwnConvolutionWithNoLatencyForAnyResponseAndCallSizes)
{
    const struct
    {
        int responseLength, maxBlock;
        std::vector<int> calls;
    } table[] {
        { 1, 256, { 256 } },
        { 5, 256, { 1 } },
        { 255, 256, { 17 } },
        { 256, 256, { 256 } },
        { 257, 256, { 64, 100, 256, 3 } },
        { 3000, 256, { 256 } },
        { 3000, 512, { 512, 1, 511 } },
        { 5000, 2048, { 2048 } },
        { 5000, 2048, { 8192 } },  // longer than a partition: taken in partition steps
        { 12000, 8192, { 8192, 5000 } },
        { 700, 1, { 1 } },         // tiny blocks still get a workable partition
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (juce::String (row.responseLength) + " taps, blocks of " + juce::String (row.maxBlock) + ", first call "
                      + juce::String (row.calls.front()));
        const auto h = response (row.responseLength, row.responseLength);
        auto left = noise (row.responseLength + 3 * 8192, 1, 1.0f);
        auto right = noise ((int) left.size(), 2, 0.25f);
        const auto expectedLeft = convolved (left, h), expectedRight = convolved (right, h);

        StereoPartitionedConvolver c (h.data(), (int) h.size(), row.maxBlock);
        EXPECT_EQ (c.getResponseLength(), row.responseLength);
        runInCalls (c, left, right, row.calls);
        EXPECT_LT (relativeError (left, expectedLeft), 1.0e-5);
        EXPECT_LT (relativeError (right, expectedRight), 1.0e-5);
    }
}

TEST (StereoPartitionedConvolver, ResetForgetsTheInputButKeepsTheResponseAndSeparateOutputsMatchInPlace)
{
    const auto h = response (1500, 9);
    StereoPartitionedConvolver inPlace (h.data(), (int) h.size(), 512), separate (h.data(), (int) h.size(), 512);

    // Loud noise, cut off mid-partition, then reset: nothing of it may ring on.
    for (auto* c : { &inPlace, &separate })
    {
        auto left = noise (1300, 3, 10.0f), right = noise (1300, 4, 10.0f);
        runInCalls (*c, left, right, { 300 });
        c->reset();
    }

    std::vector<float> impulse (4000, 0.0f);
    impulse[0] = 1.0f;
    auto left = impulse, right = impulse;
    runInCalls (inPlace, left, right, { 100 });

    std::vector<float> outLeft (impulse.size()), outRight (impulse.size());

    for (int start = 0; start < (int) impulse.size(); start += 100)
        separate.process (impulse.data() + start, impulse.data() + start, outLeft.data() + start, outRight.data() + start, 100);

    double worst = 0.0;

    for (size_t i = 0; i < impulse.size(); ++i)
    {
        const double expected = i < h.size() ? h[i] : 0.0;
        worst = std::max ({ worst, std::abs (left[i] - expected), std::abs (right[i] - expected) });
        EXPECT_EQ (left[i], outLeft[i]) << i;
        EXPECT_EQ (right[i], outRight[i]) << i;
    }

    EXPECT_LT (worst, 1.0e-6);
}

} // namespace stereo_partitioned_convolver_tests
