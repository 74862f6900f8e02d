#include "dsp/filters/DcBlocker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

namespace dc_blocker_tests
{
namespace
{
bool sameBits (float a, float b) noexcept { return std::memcmp (&a, &b, sizeof (float)) == 0; }
} // namespace

// Both channels side by side must give each channel's own result to the bit, across blocks
// of uneven length, with the channels in different states: an offset and a tone on one, a
// stretch of silence long enough for the states to snap to zero on the other, and a NaN
// that clears only its own channel's state.
TEST (DcBlocker, BothChannelsAtOnceGiveEachChannelsOwnResultBitForBit)
{
    DcBlocker stereo, single;
    stereo.prepare (48000.0, 5.0);
    single.prepare (48000.0, 5.0);

    // A few uneven blocks, about four seconds in 2048-sample blocks (the states fall by about
    // 1e-30 in three), a block with the NaN and one sample.
    std::vector<int> blocks { 1, 3, 64, 512, 7 };
    blocks.insert (blocks.end(), 100, 2048);
    const int nanBlock = (int) blocks.size();
    blocks.push_back (100);
    blocks.push_back (1);
    std::vector<float> l, r, l2, r2;
    int at = 0, mismatches = 0;
    juce::String first;

    for (int b = 0; b < (int) blocks.size(); ++b)
    {
        const int n = blocks[(size_t) b];
        l.resize ((size_t) n);
        r.resize ((size_t) n);

        for (int i = 0; i < n; ++i)
        {
            const int t = at + i;
            l[(size_t) i] = 0.4f + 0.5f * (float) std::sin (0.013 * t);
            // Right: a tone, then silence from block 5 on (the states decay to their floor).
            r[(size_t) i] = b < 5 ? 0.3f - 0.6f * (float) std::sin (0.0021 * t) : 0.0f;
        }

        if (b == nanBlock)
            r[10] = std::numeric_limits<float>::quiet_NaN();

        l2 = l;
        r2 = r;
        stereo.process (l.data(), r.data(), n);
        single.process (0, l2.data(), n);
        single.process (1, r2.data(), n);

        for (int i = 0; i < n; ++i)
            for (const auto& [ours, theirs, side] : { std::tuple { l[(size_t) i], l2[(size_t) i], "left" }, std::tuple { r[(size_t) i], r2[(size_t) i], "right" } })
                if (! sameBits (ours, theirs) && mismatches++ == 0)
                    first = juce::String (side) + " sample " + juce::String (at + i) + ": " + juce::String (ours, 9) + " against " + juce::String (theirs, 9);

        if (b == nanBlock - 1)
        {
            EXPECT_EQ (r[(size_t) n - 1], 0.0f) << "the silent channel has settled to zeros";
            EXPECT_NE (l[(size_t) n - 1], 0.0f);
        }

        at += n;
    }

    EXPECT_EQ (mismatches, 0) << first;
    // The NaN cleared the right channel only, which then starts again from zero.
    EXPECT_EQ (r.back(), 0.0f);
    EXPECT_TRUE (std::isfinite (l.back()) && l.back() != 0.0f);
}

} // namespace dc_blocker_tests
