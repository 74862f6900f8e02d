#include "effects/eq/TessalineBandSplit.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace
{
constexpr int fftOrder = 17;
constexpr int fftSize = 1 << fftOrder;

struct Responses
{
    std::vector<float> middle, outside, sum; // magnitude per bin
    double rate;

    double db (const std::vector<float>& m, double hz) const
    {
        const auto bin = (size_t) std::lround (hz * fftSize / rate);
        return 20.0 * std::log10 (juce::jmax (1.0e-12f, m[bin]));
    }
};

/** Impulse responses of both outputs and their sum, after the coefficients have settled. */
Responses measure (double rate, float lo, float hi)
{
    TessalineBandSplit split;
    split.prepare (rate, 512);
    split.setCrossovers (lo, hi);

    juce::AudioBuffer<float> in (2, 512), mid (2, 512), out (2, 512);
    in.clear();

    for (int i = 0; i < 4; ++i)
        split.process (in, mid, out, 512);

    split.reset();

    std::vector<float> m (2 * fftSize), o (2 * fftSize), s (2 * fftSize);

    for (int start = 0; start < fftSize; start += 512)
    {
        in.clear();
        if (start == 0)
            in.setSample (0, 0, 1.0f);

        split.process (in, mid, out, 512);

        for (int i = 0; i < 512; ++i)
        {
            m[(size_t) (start + i)] = mid.getSample (0, i);
            o[(size_t) (start + i)] = out.getSample (0, i);
            s[(size_t) (start + i)] = mid.getSample (0, i) + out.getSample (0, i);
        }
    }

    juce::dsp::FFT fft (fftOrder);
    for (auto* v : { &m, &o, &s })
        fft.performFrequencyOnlyForwardTransform (v->data());

    return { m, o, s, rate };
}
} // namespace

TEST (TessalineBandSplit, BandsSumFlatAtAnyCrossovers)
{
    struct Case { double rate; float lo, hi; };
    const Case cases[] = { { 48000.0, 500.0f, 800.0f }, { 48000.0, 20.0f, 20000.0f }, { 48000.0, 200.0f, 2000.0f },
                           { 48000.0, 1000.0f, 1010.0f }, { 44100.0, 20.0f, 20000.0f }, { 96000.0, 60.0f, 15000.0f } };

    for (const auto& c : cases)
    {
        const auto r = measure (c.rate, c.lo, c.hi);
        double worst = 0.0;

        for (double hz = 20.0; hz <= 20000.0; hz *= 1.02)
            worst = juce::jmax (worst, std::abs (r.db (r.sum, hz)));

        EXPECT_LT (worst, 0.1) << c.rate << " Hz, " << c.lo << " / " << c.hi;
    }
}

TEST (TessalineBandSplit, SplitsFall48dBPerOctaveAndCrossAt6dBDown)
{
    const auto r = measure (48000.0, 200.0f, 2000.0f);

    EXPECT_NEAR (r.db (r.middle, 200.0), -6.02, 0.1);
    EXPECT_NEAR (r.db (r.middle, 2000.0), -6.02, 0.1);
    EXPECT_NEAR (r.db (r.outside, 200.0), -6.02, 0.1);
    EXPECT_NEAR (r.db (r.middle, 632.0), 0.0, 0.05);
    EXPECT_LT (r.db (r.outside, 632.0), -40.0);

    // One octave outside each split: about 48 dB down.
    EXPECT_NEAR (r.db (r.middle, 100.0), -48.2, 1.0);
    EXPECT_NEAR (r.db (r.middle, 4000.0), -48.2, 1.5);
}

TEST (TessalineBandSplit, GlidesBetweenCrossoversWithoutAllocatingAndStaysFinite)
{
    TessalineBandSplit split;
    split.prepare (48000.0, 256);
    split.setCrossovers (100.0f, 8000.0f);

    juce::AudioBuffer<float> in (2, 1000), mid (2, 1000), out (2, 1000); // longer than prepared: runs in pieces
    juce::Random random (7);

    testing_support::ScopedAllocationCounter counter;

    for (int block = 0; block < 200; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1000; ++i)
                in.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

        split.setCrossovers (100.0f + 40.0f * (float) block, 19000.0f - 50.0f * (float) block);
        split.process (in, mid, out, 1000);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1000; ++i)
                ASSERT_TRUE (std::isfinite (mid.getSample (ch, i) + out.getSample (ch, i)));
    }

    EXPECT_EQ (counter.count(), 0u);

    split.setCrossovers (500.0f, 5000.0f);
    split.process (in, mid, out, 10);
    EXPECT_TRUE (split.isGliding());
}
