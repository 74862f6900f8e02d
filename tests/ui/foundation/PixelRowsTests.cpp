/*
 * Runs the row kernels on random pixels and checks each result against the same arithmetic done
 * one channel at a time, or against the framework's pixel blend. Short and long runs at several
 * offsets reach both the wide path and the leftover pixels, and the pixels before a run must stay
 * as they were. The last test fades a small row over and over, and checks how it behaves on the
 * way down rather than exact values.
 */
#include "ui/foundation/PixelRows.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace pixel_rows_tests
{
namespace
{
/** A random premultiplied pixel: no channel above its alpha. */
uint32_t randomPremultiplied (std::mt19937& rng)
{
    // The modulus is alpha + 1 so that a channel can equal its alpha: an alpha of 200 allows 0 to
    // 200.
    const auto a = rng() % 256u;
    auto channel = [&] { return a == 0 ? 0u : rng() % (a + 1); };
    return (a << 24) | (channel() << 16) | (channel() << 8) | channel();
}

// Counts from the lowest byte: 0 is blue, 1 green, 2 red and 3 alpha.
uint32_t channelOf (uint32_t p, int c) { return (p >> (8 * c)) & 0xffu; }

// Splits the packed value into the framework's pixel type without changing any channel, so the
// input may break the premultiplied rule.
juce::PixelARGB pixelOf (uint32_t p)
{
    return { (juce::uint8) (p >> 24), (juce::uint8) (p >> 16), (juce::uint8) (p >> 8), (juce::uint8) p };
}

/** Runs of every length around the four-pixel lanes, from every offset, so lane and tail
    mistakes show. */
template <typename Check>
void forRuns (Check&& check)
{
    // Lengths of 1 and 3 never fill a lane, 4, 8 and 64 leave no tail, and 5, 9 and 63 leave one
    // of 1 or 3 pixels.
    for (int n : { 1, 3, 4, 5, 8, 9, 63, 64 })
        for (int offset : { 0, 1, 3 })
            check (n, offset);
}
} // namespace

TEST (PixelRows, BlendScaledOverWorksEachChannelOfEachPixel)
{
    std::mt19937 rng (7);

    // Both factors are out of 256, so 256 means unchanged. The last two pairs are the extremes:
    // the source alone with the old row dropped, and no source with the old row merely faded.
    for (auto [alpha, fade] : { std::pair { 179u, 256u }, std::pair { 179u, 128u }, std::pair { 256u, 0u }, std::pair { 0u, 200u } })
    {
        // The captures are spelled out because structured bindings cannot be captured by plain
        // reference before C++20.
        forRuns ([&, alpha = alpha, fade = fade] (int n, int offset)
        {
            std::vector<uint32_t> src ((size_t) (n + offset)), dst ((size_t) (n + offset));

            for (size_t i = 0; i < src.size(); ++i)
            {
                src[i] = i % 5 == 0 ? 0u : randomPremultiplied (rng);
                dst[i] = randomPremultiplied (rng);
            }

            // The kernel overwrites its target, so the expected values need the old pixels.
            const auto before = dst;
            pixel_rows::blendScaledOver (dst.data() + offset, src.data() + offset, n, alpha, fade);

            for (int i = 0; i < offset; ++i)
                ASSERT_EQ (dst[(size_t) i], before[(size_t) i]);

            for (int i = offset; i < n + offset; ++i)
            {
                const auto s = src[(size_t) i], d = before[(size_t) i];
                // The share of the old pixel that stays. With a source alpha of 200, alpha 179 and
                // fade 128: (200 * 179) >> 8 = 139, 256 - 139 = 117, and (117 * 128) >> 8 = 58.
                // Each shift rounds down, so the order of the steps is part of the expected
                // result.
                const auto keep = ((256u - ((channelOf (s, 3) * alpha) >> 8)) * fade) >> 8;

                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ (channelOf (dst[(size_t) i], c), ((channelOf (s, c) * alpha) >> 8) + ((channelOf (d, c) * keep) >> 8))
                        << "alpha " << alpha << " fade " << fade << " n " << n << " pixel " << i << " channel " << c;
            }
        });
    }
}

TEST (PixelRows, OverThenMaskLaysTheSheenOnAndScalesByTheMask)
{
    std::mt19937 rng (11);

    forRuns ([&] (int n, int offset)
    {
        const auto size = (size_t) (n + offset);
        std::vector<uint32_t> in (size), over (size), out (size, 0xdeadbeefu);
        std::vector<uint8_t> mask (size);

        for (size_t i = 0; i < size; ++i)
        {
            in[i] = randomPremultiplied (rng);
            over[i] = i % 3 == 0 ? 0u : randomPremultiplied (rng);
            // Full and zero mask values turn up in every four pixels, beside two random ones.
            mask[i] = i % 4 == 0 ? 255 : i % 4 == 1 ? 0 : (uint8_t) (rng() % 256u);
        }

        for (bool inPlace : { false, true })
        {
            // A fresh copy each time, so the in-place run leaves the input intact for the expected
            // values. In place, the kernel reads and writes the same row.
            auto target = inPlace ? in : out;
            pixel_rows::overThenMask (target.data() + offset, (inPlace ? target : in).data() + offset, over.data() + offset, mask.data() + offset, n);

            for (int i = offset; i < n + offset; ++i)
            {
                const auto k = (uint32_t) mask[(size_t) i];
                // Mapping 255 to 256 lets a full mask leave a pixel exactly as it was after the
                // shift; 0 stays 0 so that an empty mask clears it.
                const auto f = k == 0 ? 0u : k + 1;
                const auto s = over[(size_t) i], d = in[(size_t) i];

                for (int c = 0; c < 4; ++c)
                {
                    const auto laid = channelOf (s, c) + ((channelOf (d, c) * (256u - channelOf (s, 3))) >> 8);
                    ASSERT_EQ (channelOf (target[(size_t) i], c), (laid * f) >> 8) << "n " << n << " pixel " << i << " in place " << inPlace;
                }
            }

            for (int i = 0; i < offset; ++i)
                ASSERT_EQ (target[(size_t) i], (inPlace ? in : out)[(size_t) i]);
        }
    });
}

TEST (PixelRows, OverGivesTheFrameworksBlendByteForByte)
{
    std::mt19937 rng (13);

    // Groups of four or eight (the kernel's widths) that are all opaque or all empty take
    // its shortcuts; the others, and pixels whose channels exceed their alpha, take the
    // clamped blend.
    for (const size_t group : { 4u, 8u })
    {
        SCOPED_TRACE (group);
        // Picks the kind of pixel from its group, counted from the start of the vector. At offsets
        // 1 and 3 the run starts inside a group, so the kernel's lanes also straddle two kinds.
        auto sourcePixel = [&] (size_t i) -> uint32_t
        {
            switch ((i / group) % 5)
            {
                case 0: return 0xff000000u | (rng() & 0xffffffu);
                case 1: return 0u;
                // One opaque pixel among three empty ones: a group that is neither all opaque nor
                // all empty.
                case 2: return i % 4 == 2 ? 0xffffffffu : 0u;
                // Alpha and colour are drawn separately here, so a channel may exceed its alpha
                // and the sum may need clamping.
                case 3: return (rng() % 256u) << 24 | (rng() & 0xffffffu);
                default: return randomPremultiplied (rng);
            }
        };

        forRuns ([&] (int n, int offset)
        {
            const auto size = (size_t) (n + offset);
            std::vector<uint32_t> src (size), dst (size);

            for (size_t i = 0; i < size; ++i)
            {
                src[i] = sourcePixel (i);
                dst[i] = i % 7 == 0 ? 0xffffffffu : rng();
            }

            const auto before = dst;
            pixel_rows::over (dst.data() + offset, src.data() + offset, n);

            // Starts at 0, not at the offset: the pixels before the run are expected to keep their
            // old value.
            for (int i = 0; i < n + offset; ++i)
            {
                auto expected = pixelOf (before[(size_t) i]);

                if (i >= offset)
                    expected.blend (pixelOf (src[(size_t) i]));

                ASSERT_EQ (dst[(size_t) i], expected.getNativeARGB()) << "n " << n << " offset " << offset << " pixel " << i;
            }
        });
    }
}

TEST (PixelRows, AFadedPictureKeepsItsColourAndGoesEvenAtAFadeNearOne)
{
    // Premultiplied pixels: a bright and a dim colour, each channel below its alpha.
    const uint32_t start[] = { 0xffe03020u, 0x80401008u, 0x10080402u };
    const uint32_t fades[] = { 65535u - 65u, 62259u, 58982u }; // about 0.999, 0.95, 0.9

    for (const auto fade : fades)
    {
        SCOPED_TRACE (juce::String ("fade ") + juce::String (fade));
        uint32_t row[3];
        std::copy (std::begin (start), std::end (start), row);

        // The alpha must drop by at least 1 on each step, so even one of 255 is gone after 255
        // steps, and 256 are enough at any of these fades.
        for (int step = 1; step <= 256; ++step)
        {
            uint32_t before[3];
            std::copy (std::begin (row), std::end (row), before);
            // Source and target are the same row, so the rounding of each step feeds into the
            // next.
            pixel_rows::fadedKeepingColour (row, row, 3, fade);

            for (int i = 0; i < 3; ++i)
            {
                const auto alpha = row[i] >> 24, alphaBefore = before[i] >> 24;
                // A pixel that has reached 0 cannot go lower and is let off. Without a strict
                // drop, a fade near one could round back to the same value and leave a ghost for
                // good.
                ASSERT_TRUE (alpha < alphaBefore || alphaBefore == 0) << "step " << step << ": the alpha did not go down";

                for (int shift : { 16, 8, 0 })
                    ASSERT_LE ((row[i] >> shift) & 0xffu, alpha) << "a channel passes its alpha";

                // Rounding each channel down, a dim one reaches 0 long before the alpha: the colour turns black.
                for (int shift : { 16, 8, 0 })
                {
                    if (alpha > 0)
                    {
                        // All the starting channels are above 0, so each must stay lit for as long
                        // as its pixel has any alpha.
                        ASSERT_GT ((row[i] >> shift) & 0xffu, 0u) << "step " << step << ": a lit channel went dark";
                    }
                }
            }
        }

        EXPECT_EQ (row[0] | row[1] | row[2], 0u) << "the picture has not gone";
    }
}

} // namespace pixel_rows_tests
