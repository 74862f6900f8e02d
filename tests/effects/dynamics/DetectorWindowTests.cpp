#include "dsp/RmsWindow.h"
#include "effects/dynamics/DetectorWindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace detector_window_tests
{
namespace
{
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

/** Noise with a swell, so that the sums carry rounding, and a few exact zeros. */
std::vector<float> testSignal (int length)
{
    juce::Random random (77);
    std::vector<float> x ((size_t) length);

    for (int i = 0; i < length; ++i)
        x[(size_t) i] = i % 97 == 0 ? 0.0f : (random.nextFloat() * 2.0f - 1.0f) * (0.05f + (float) (i % 1500) / 1500.0f);

    return x;
}
} // namespace

// The compressor's levels must not move: the detector's window reads what the shared
// level window reads at every sample, bit for bit, through its history across blocks,
// blocks longer than the shared window's ring and a new longest block that keeps it.
TEST (DetectorWindow, ReadsTheSharedLevelWindowsLevelsBitForBitAtEverySample)
{
    struct Case
    {
        int window;
        std::vector<int> blocks; // lengths taken in turn
        int newMaxBlockAfter;    // blocks before the longest block changes (0: never)
    };

    const Case cases[] {
        { 48, { 16, 1, 7, 512, 33 }, 0 },          // the compressor at 48 kHz
        { 44, { 512, 3, 600, 16 }, 5 },            // blocks longer than the ring of 556
        { 1, { 1, 5, 2 }, 0 },                     // a window of one sample
        { 2400, { 2048, 1, 700, 4096 }, 3 },       // the slack grows with the window
        { 96, { 3000, 13 }, 0 },                   // every block wraps the ring
    };

    const auto signal = testSignal (40000);

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("window " + juce::String (c.window).toStdString());
        int maxBlock = 0;

        for (int b : c.blocks)
            maxBlock = juce::jmax (maxBlock, b);

        RmsWindow shared;
        shared.setWindowLength (c.window);
        DetectorWindow window;
        window.setSize (c.window, maxBlock);
        int position = 0, mismatches = 0;

        for (int k = 0; position + maxBlock * 2 < (int) signal.size() && k < 60; ++k)
        {
            if (k == c.newMaxBlockAfter && k > 0)
            {
                maxBlock *= 2;
                window.setSize (c.window, maxBlock);
            }

            const int n = c.blocks[(size_t) k % c.blocks.size()];
            const float* x = signal.data() + position;
            window.beginBlock (x, n);

            for (int i = 0; i < n; ++i)
            {
                shared.pushSamples (x + i, 1);
                const auto expected = shared.getLevels();
                const auto got = window.levelsAt (i);

                if (! sameBits (expected.rms, got.rms) || ! sameBits (expected.peak, got.peak))
                    if (++mismatches <= 3)
                        ADD_FAILURE() << "block " << k << " sample " << i << ": rms " << got.rms << " vs " << expected.rms
                                      << ", peak " << got.peak << " vs " << expected.peak;
            }

            window.endBlock();
            position += n;
        }

        EXPECT_EQ (mismatches, 0);
    }
}

} // namespace detector_window_tests
