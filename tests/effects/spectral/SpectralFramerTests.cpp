/*
 * Pins down what SpectralFramer promises its callers: frame sizes, a fixed latency, output that
 * doesn't depend on block lengths, silence for non-finite input and separate channels. Most tests
 * feed a seeded signal through runSplit, which cuts it into blocks, hands each frame's spectra to
 * a step function and collects the output at the same positions as the input. The results are then
 * compared with a second run or with the input delayed by the latency. The step functions work on
 * bins 0 to n / 2 inclusive, so they handle n / 2 + 1 values per channel.
 */
#include "effects/spectral/SpectralFramer.h"
#include "effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace spectral_framer_tests
{
namespace
{
using Spectrum = SpectralFramer::Spectrum;

// The fixed seed makes each run repeatable, and different seeds give the channel test distinct
// signals. Values lie from -1 up to, but not including, 1.
std::vector<float> noise (int n, int seed)
{
    juce::Random r (seed);
    std::vector<float> x ((size_t) n);

    for (auto& v : x)
        v = r.nextFloat() * 2.0f - 1.0f;

    return x;
}

/** A spectral step that does something to every frame: it keeps the lower half of the band and halves bin 3. */
void lowHalf (const Spectrum* const* in, Spectrum* const* out, int n)
{
    // Every bin is written, the upper ones with zero. With n = 512, bins 0 to 127 are copied and
    // 128 to 256 cleared.
    for (int k = 0; k <= n / 2; ++k)
        out[0][k] = k < n / 4 ? in[0][k] : Spectrum();

    // Must follow the loop, which would otherwise overwrite the halved bin.
    out[0][3] *= 0.5f;
}

/** Runs x through a fresh one-channel framer in blocks whose lengths come from nextLength. */
template <typename Step, typename Lengths>
std::vector<float> runSplit (const std::vector<float>& x, double rate, Step step, Lengths nextLength)
{
    SpectralFramer framer;
    framer.prepare (rate, 1, 1);
    std::vector<float> y (x.size());
    const int n = framer.getFrameSize();

    // nextLength must return at least 1, since a zero length would never advance start. The last
    // block is cut to what remains: 40000 samples in blocks of 4096 give nine full blocks and one
    // of 3136.
    for (size_t start = 0; start < x.size();)
    {
        const int length = juce::jmin ((int) (x.size() - start), nextLength());
        const float* in[] { x.data() + start };
        float* out[] { y.data() + start };
        framer.process (in, out, length, [&] (const Spectrum* const* s, Spectrum* const* o) { step (s, o, n); });
        start += (size_t) length;
    }

    return y;
}
} // namespace

TEST (SpectralFramer, FrameSizeFollowsOnlyTheRate)
{
    const std::pair<double, int> cases[] { { 44100.0, 512 }, { 48000.0, 512 }, { 88200.0, 1024 },
                                           { 96000.0, 1024 }, { 176400.0, 2048 }, { 192000.0, 2048 } };

    for (const auto& [rate, n] : cases)
    {
        SCOPED_TRACE (rate);
        SpectralFramer framer;
        framer.prepare (rate, 2, 2);
        EXPECT_EQ (framer.getFrameSize(), n);
        EXPECT_EQ (framer.getHop(), n / 4);
        EXPECT_EQ (framer.getLatency(), n - 1);
    }
}

TEST (SpectralFramer, AnySplitOfTheInputGivesTheSameOutput)
{
    const auto x = noise (40000, 3);
    const double rate = 48000.0;
    const int whole = (int) x.size();
    // The whole signal in a single process call is the yardstick for all the splits below.
    const auto reference = runSplit (x, rate, lowHalf, [&] { return whole; });

    auto expectSame = [&] (const std::vector<float>& y)
    {
        float worst = 0.0f;

        for (size_t i = 0; i < x.size(); ++i)
            worst = juce::jmax (worst, std::abs (y[i] - reference[i]));

        EXPECT_EQ (worst, 0.0f);
    };

    // At 48 kHz the hop is 128 and the frame 512, so the lengths sit just below, on and just above
    // both, besides tiny blocks and ones spanning many hops.
    for (const int block : { 1, 2, 3, 31, 127, 128, 129, 511, 512, 513, 4096, 8192 })
    {
        SCOPED_TRACE (testing::Message() << "blocks of " << block);
        expectSame (runSplit (x, rate, lowHalf, [&] { return block; }));
    }

    juce::Random r (11);
    SCOPED_TRACE ("random lengths 1 .. 8192");
    // nextInt (8192) yields 0 to 8191, so the added 1 keeps runSplit from being given an empty
    // block.
    expectSame (runSplit (x, rate, lowHalf, [&] { return 1 + r.nextInt (8192); }));
}

TEST (SpectralFramer, UnchangedSpectraGiveTheInputBackAfterTheLatencyAtUnity)
{
    const auto copy = [] (const Spectrum* const* in, Spectrum* const* out, int n) { std::copy (in[0], in[0] + n / 2 + 1, out[0]); };

    for (const double rate : effect_testing::sampleRates)
    {
        SCOPED_TRACE (rate);
        const int latency = SpectralFramer::frameSizeForRate (rate) - 1;
        // The cast applies before the division, giving half a second of samples, 24000 at 48 kHz.
        const int length = (int) rate / 2;
        std::vector<float> x ((size_t) length);

        for (int i = 0; i < length; ++i)
            x[(size_t) i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 997.0 * i / rate);

        juce::Random r (5);
        const auto y = runSplit (x, rate, copy, [&] { return 1 + r.nextInt (700); });

        float early = 0.0f, error = 0.0f;

        for (int i = 0; i < latency; ++i)
            early = juce::jmax (early, std::abs (y[(size_t) i]));

        // Output i belongs to input i - latency: at 48 kHz, y[511] is set against x[0].
        for (int i = latency; i < length; ++i)
            error = juce::jmax (error, std::abs (y[(size_t) i] - x[(size_t) (i - latency)]));

        EXPECT_LT (early, 1.0e-6f) << "nothing arrives before the latency";
        EXPECT_LT (error, 1.0e-4f);

        // Both levels cover the same stretch of signal: the input without its last latency
        // samples, and the output without its first.
        const double in = effect_testing::rms (x.data(), length - latency);
        const double out = effect_testing::rms (y.data() + latency, length - latency);
        EXPECT_NEAR (20.0 * std::log10 (out / in), 0.0, 0.05);
    }
}

TEST (SpectralFramer, NonFiniteInputEntersAsSilence)
{
    const double rate = 48000.0;
    auto x = noise (20000, 9);
    auto clean = x;

    // Even samples become NaN and odd ones infinity, while the clean copy holds zeros there. In
    // blocks of 64, the bad stretch ends 44 samples into the fifth block, so that block mixes bad
    // and good input.
    for (int i = 0; i < 300; ++i)
    {
        x[(size_t) i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
        clean[(size_t) i] = 0.0f;
    }

    const auto copy = [] (const Spectrum* const* in, Spectrum* const* out, int n) { std::copy (in[0], in[0] + n / 2 + 1, out[0]); };
    const auto y = runSplit (x, rate, copy, [] { return 64; });
    const auto expected = runSplit (clean, rate, copy, [] { return 64; });

    // Exact equality also catches a NaN in the output, because NaN compares unequal to everything.
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_EQ (y[i], expected[i]) << i;
}

TEST (SpectralFramer, ChannelsTransformedTogetherStayApart)
{
    // Channels go through the transforms in pairs: each must come back alone on its own output.
    const double rate = 48000.0;
    const int length = 20000;
    SpectralFramer framer;
    // Three channels is an odd count, so one has no partner to share a transform with.
    framer.prepare (rate, 3, 3);
    const int latency = framer.getLatency();
    const int n = framer.getFrameSize();

    auto a = noise (length, 1), b = noise (length, 2), c = noise (length, 3);
    std::vector<float> outA ((size_t) length), outB ((size_t) length), outC ((size_t) length);

    // Blocks of 100 don't line up with the hop of 128, so hop boundaries fall at changing places
    // within the calls.
    for (int start = 0; start < length; start += 100)
    {
        const int count = juce::jmin (100, length - start);
        const float* in[] { a.data() + start, b.data() + start, c.data() + start };
        float* out[] { outA.data() + start, outB.data() + start, outC.data() + start };
        framer.process (in, out, count, [n] (const Spectrum* const* s, Spectrum* const* o)
        {
            // Output 0 gets input 1, output 1 nothing, output 2 input 0.
            std::copy (s[1], s[1] + n / 2 + 1, o[0]);
            std::fill (o[1], o[1] + n / 2 + 1, Spectrum());
            std::copy (s[0], s[0] + n / 2 + 1, o[2]);
        });
    }

    float errorA = 0.0f, silentB = 0.0f, errorC = 0.0f;

    // Starting at the latency keeps i - latency from going negative. Input c is routed nowhere, so
    // any trace of it counts as error.
    for (int i = latency; i < length; ++i)
    {
        errorA = juce::jmax (errorA, std::abs (outA[(size_t) i] - b[(size_t) (i - latency)]));
        silentB = juce::jmax (silentB, std::abs (outB[(size_t) i]));
        errorC = juce::jmax (errorC, std::abs (outC[(size_t) i] - a[(size_t) (i - latency)]));
    }

    EXPECT_LT (errorA, 1.0e-5f);
    EXPECT_LT (silentB, 1.0e-6f);
    EXPECT_LT (errorC, 1.0e-5f);
}

} // namespace spectral_framer_tests
