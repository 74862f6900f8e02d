#include "dsp/StereoHalfBandRoundTrip.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <vector>

namespace stereo_half_band_oversampler_tests
{
namespace
{
/** A clipping curve between the two directions, so that the way down filters a signal
    other than the one the way up made. */
float bend (float x) noexcept { return x / (1.0f + std::abs (x)); }

struct Mismatches
{
    int count = 0;
    juce::String first;

    void check (float ours, float theirs, const juce::String& where)
    {
        // Bit for bit: the same design and the same operations in the same order.
        if (std::memcmp (&ours, &theirs, sizeof (float)) != 0 && count++ == 0)
            first = where + ": " + juce::String (ours, 9) + " against " + juce::String (theirs, 9);
    }
};
} // namespace

// The same design as juce::dsp::Oversampling's half-band IIR stages at maximum quality,
// run with both channels in one vector: every raised frame and every sample brought
// down must be the same float, across blocks of uneven length, a reset, and a silent
// stretch long enough for the states' snap to zero to matter.
TEST (StereoHalfBandOversampler, RaisesAndLowersBitForBitAsJucesHalfBandIIROversamplerDoes)
{
    constexpr int maxBlock = 512;
    const int blocks[] { 1, 7, 512, 64, 3, 333, 512, 128, 2, 500, 512, 512, 512, 512, 512, 512, 512, 512, 64 };

    for (int order = 1; order <= 4; ++order)
    {
        StereoHalfBandOversampler ours;
        ours.prepare (order, maxBlock);
        juce::dsp::Oversampling<float> theirs (2, (size_t) order, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        theirs.initProcessing (maxBlock);
        const int factor = 1 << order;
        ASSERT_EQ (ours.getFactor(), factor);

        juce::Random random (order);
        juce::AudioBuffer<float> input (2, maxBlock);
        std::vector<float> l (maxBlock), r (maxBlock);
        Mismatches raised, lowered;
        double phase = 0.0;
        int at = 0;

        for (int pass = 0; pass < 2; ++pass)
        {
            if (pass == 1)
            {
                // Both start again from silence, in the middle of a signal.
                ours.reset();
                theirs.reset();
            }

            for (int b = 0; b < (int) std::size (blocks); ++b)
            {
                const int n = blocks[b];
                // The last blocks are silent: the states decay past the snap threshold.
                const bool silent = b >= 10;

                for (int i = 0; i < n; ++i, phase += 0.071)
                {
                    const float noise = 0.3f * (random.nextFloat() - 0.5f);
                    l[(size_t) i] = silent ? 0.0f : 1.5f * (float) std::sin (phase) + noise;
                    r[(size_t) i] = silent ? 0.0f : 0.8f * (float) std::sin (3.1 * phase) - noise;
                    input.setSample (0, i, l[(size_t) i]);
                    input.setSample (1, i, r[(size_t) i]);
                }

                float* frames = ours.up (l.data(), r.data(), n);
                juce::dsp::AudioBlock<float> block (input.getArrayOfWritePointers(), 2, (size_t) n);
                auto up = theirs.processSamplesUp (block);
                ASSERT_EQ (up.getNumSamples(), (size_t) (n * factor));

                for (int j = 0; j < n * factor; ++j)
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        const juce::String where = "order " + juce::String (order) + ", sample " + juce::String (at * factor + j) + ", channel " + juce::String (ch);
                        raised.check (frames[2 * j + ch], up.getSample (ch, j), where);
                        frames[2 * j + ch] = bend (frames[2 * j + ch]);
                        up.setSample (ch, j, bend (up.getSample (ch, j)));
                    }

                ours.down (l.data(), r.data(), n);
                theirs.processSamplesDown (block);

                for (int i = 0; i < n; ++i)
                {
                    const juce::String where = "order " + juce::String (order) + ", sample " + juce::String (at + i);
                    lowered.check (l[(size_t) i], input.getSample (0, i), where + ", left");
                    lowered.check (r[(size_t) i], input.getSample (1, i), where + ", right");
                }

                at += n;
            }
        }

        EXPECT_EQ (raised.count, 0) << raised.first;
        EXPECT_EQ (lowered.count, 0) << lowered.first;
        // The silent stretch really ends in zeros, as the snap makes it.
        EXPECT_EQ (l[63], 0.0f) << "order " << order;
    }
}

// The one pass that raises, shapes and lowers a sample at a time must leave every float
// as the separate passes do (on a processor with AVX-512 the one pass runs its wide build,
// the separate passes the baseline one), for every block length up to the prepared one,
// shorter and longer than the one pass's pipeline, in place or
// into other arrays, with the separate passes taking over for some blocks (as they do
// while a level moves) on the same states, and through a silence long enough for the
// states' snap to zero to matter.
TEST (StereoHalfBandOversampler, OnePassRoundTripIsBitForBitTheSeparatePasses)
{
    constexpr int maxBlock = 512;
    // A multiply-add in the curve as in the sections: a build that fused them would round
    // differently from the separate passes.
    const auto bendFrames = [] (StereoHalfBandOversampler::Frames v)
    {
        const StereoHalfBandOversampler::Frames magnitude = v < 0.0f ? -v : v;
        return 1.5f * v / (1.0f + 0.7f * magnitude);
    };

    for (int order = 1; order <= 4; ++order)
    {
        StereoHalfBandOversampler onePass, separate;
        onePass.prepare (order, maxBlock);
        separate.prepare (order, maxBlock);

        juce::Random random (10 + order);
        std::vector<float> l (maxBlock), r (maxBlock), l2 (maxBlock), r2 (maxBlock), out1 (maxBlock), out2 (maxBlock);
        Mismatches mismatches;
        double phase = 0.0;
        int at = 0;

        for (int n = 1; n <= maxBlock; ++n)
        {
            const bool silent = n > 200 && n < 260;

            for (int i = 0; i < n; ++i, phase += 0.053)
            {
                const float noise = 0.2f * (random.nextFloat() - 0.5f);
                l[(size_t) i] = l2[(size_t) i] = silent ? 0.0f : 1.7f * (float) std::sin (phase) + noise;
                r[(size_t) i] = r2[(size_t) i] = silent ? 0.0f : 0.6f * (float) std::sin (2.3 * phase) - noise;
            }

            float* frames = separate.up (l2.data(), r2.data(), n);

            for (int j = 0; j < 2 * (n << order); j += 4)
                half_band::store (frames + j, bendFrames (half_band::load (frames + j)));

            separate.down (l2.data(), r2.data(), n);

            const bool inPlace = n % 2 == 0;
            float* outLeft = inPlace ? l.data() : out1.data();
            float* outRight = inPlace ? r.data() : out2.data();

            if (n % 5 == 3)
            {
                frames = onePass.up (l.data(), r.data(), n);

                for (int j = 0; j < 2 * (n << order); j += 4)
                    half_band::store (frames + j, bendFrames (half_band::load (frames + j)));

                onePass.down (outLeft, outRight, n);
            }
            else
            {
                onePass.process (l.data(), r.data(), outLeft, outRight, n, bendFrames);
            }

            for (int i = 0; i < n; ++i)
            {
                const juce::String where = "order " + juce::String (order) + ", block " + juce::String (n) + ", sample " + juce::String (at + i);
                mismatches.check (outLeft[(size_t) i], l2[(size_t) i], where + ", left");
                mismatches.check (outRight[(size_t) i], r2[(size_t) i], where + ", right");
            }

            if (n == 259)
            {
                EXPECT_EQ (l[258], 0.0f) << "order " << order; // the silence really ends in zeros
            }

            at += n;
        }

        EXPECT_EQ (mismatches.count, 0) << mismatches.first;
    }
}

} // namespace stereo_half_band_oversampler_tests
