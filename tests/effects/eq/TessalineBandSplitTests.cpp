/*
 * Checks a crossover that splits a signal into a middle band and what lies outside it. The first
 * two tests send an impulse through the split, transform both outputs and their sum, and read
 * levels in decibels at chosen frequencies. The third feeds noise while the crossovers move and
 * counts allocations. The last runs one input through the split and through a plain reference
 * built from separate filter cascades, then compares the outputs sample by sample. Both sides must
 * get the same crossovers before the same block, or their coefficient ramps no longer line up.
 */
#include "effects/eq/TessalineBandSplit.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace tessaline_band_split_tests
{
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
        // Takes the nearest bin: at 48 kHz bins are about 0.37 Hz apart, so 1000 Hz falls at
        // 2730.67 and reads bin 2731. The floor makes a silent bin read -240 dB instead of minus
        // infinity.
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

    // Four silent blocks, 2048 samples, give the coefficients time to reach the new crossovers. An
    // impulse sent during a glide would measure a filter that changes under it.
    for (int i = 0; i < 4; ++i)
        split.process (in, mid, out, 512);

    split.reset();

    // The transform works in place and needs room for 2 * fftSize floats; only the first half is
    // filled with the response.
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
            // Added before the transform, so phase counts: two bands at half level add up to 1
            // only where they are in phase.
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

        // Steps of 2 percent visit 349 frequencies, evenly spread on a logarithmic scale.
        for (double hz = 20.0; hz <= 20000.0; hz *= 1.02)
            worst = juce::jmax (worst, std::abs (r.db (r.sum, hz)));

        EXPECT_LT (worst, 0.1) << c.rate << " Hz, " << c.lo << " / " << c.hi;
    }
}

TEST (TessalineBandSplit, SplitsFall48dBPerOctaveAndCrossAt6dBDown)
{
    const auto r = measure (48000.0, 200.0f, 2000.0f);

    // -6.02 dB is a gain of 0.5, so two bands that meet here in phase add to 1.
    EXPECT_NEAR (r.db (r.middle, 200.0), -6.02, 0.1);
    EXPECT_NEAR (r.db (r.middle, 2000.0), -6.02, 0.1);
    EXPECT_NEAR (r.db (r.outside, 200.0), -6.02, 0.1);
    // 632 Hz is the geometric mean of 200 and 2000, equally far from both splits in octaves.
    EXPECT_NEAR (r.db (r.middle, 632.0), 0.0, 0.05);
    EXPECT_LT (r.db (r.outside, 632.0), -40.0);

    // One octave outside each split: about 48 dB down.
    EXPECT_NEAR (r.db (r.middle, 100.0), -48.2, 1.0);
    // The tolerance is wider here because bilinear designs fall faster towards half the sample
    // rate: from 2000 to 4000 Hz at 48 kHz that gives about 49.4 dB.
    EXPECT_NEAR (r.db (r.middle, 4000.0), -48.2, 1.5);
}

TEST (TessalineBandSplit, GlidesBetweenCrossoversWithoutAllocatingAndStaysFinite)
{
    TessalineBandSplit split;
    split.prepare (48000.0, 256);
    split.setCrossovers (100.0f, 8000.0f);

    juce::AudioBuffer<float> in (2, 1000), mid (2, 1000), out (2, 1000); // longer than prepared: runs in pieces
    juce::Random random (7);

    // Starts once the buffers exist, so their allocations stay out of the count.
    testing_support::ScopedAllocationCounter counter;

    for (int block = 0; block < 200; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1000; ++i)
                in.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

        // A new target for each block keeps the split gliding. The two approach each other without
        // meeting: at block 199 they are 8060 and 9050 Hz.
        split.setCrossovers (100.0f + 40.0f * (float) block, 19000.0f - 50.0f * (float) block);
        split.process (in, mid, out, 1000);

        // A NaN or infinity in either output makes the sum non-finite too, so one check covers
        // both.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1000; ++i)
                ASSERT_TRUE (std::isfinite (mid.getSample (ch, i) + out.getSample (ch, i)));
    }

    EXPECT_EQ (counter.count(), 0u);

    // A large jump followed by just 10 samples must still be under way when the flag is read.
    split.setCrossovers (500.0f, 5000.0f);
    split.process (in, mid, out, 10);
    EXPECT_TRUE (split.isGliding());
}

namespace
{
/** The split run the plain way, one cascade after another over whole blocks in
    float between them: what the fused loop must reproduce up to rounding. */
struct CascadeBySectionSplit
{
    // The middle band is highPassLo then lowPassHi. The outside is lowPassLo then allPassHi, plus
    // highPassLo then highPassHi. The all-pass gives the low part the phase shift that the upper
    // split puts on the rest; without it the sum would not stay flat.
    BiquadCascade lowPassLo, allPassHi, highPassLo, lowPassHi, highPassHi;
    juce::AudioBuffer<float> high;
    double rate = 48000.0;

    CascadeBySectionSplit (double sampleRate, int maxBlock) : rate (sampleRate)
    {
        // Section Qs of a fourth-order Butterworth filter, listed twice. A section's gain at its
        // corner equals its Q, and the four multiply to 0.5, the -6 dB crossing point.
        const std::array<float, 4> qs { 0.5411961f, 1.3065630f, 0.5411961f, 1.3065630f };
        auto configure = [&] (BiquadCascade& c, int type, int sections)
        {
            c.setFilterType (type);
            c.setNumSections (sections);

            for (int s = 0; s < sections; ++s)
                c.setSectionQ (s, qs[(size_t) s]);

            c.prepare (maxBlock);
        };

        configure (lowPassLo, BiquadCascade::lowPass, 4);
        configure (highPassLo, BiquadCascade::highPass, 4);
        configure (lowPassHi, BiquadCascade::lowPass, 4);
        configure (highPassHi, BiquadCascade::highPass, 4);
        // Two sections are enough: the low and high halves of such a split add up to a
        // fourth-order all-pass with the first two Qs.
        configure (allPassHi, BiquadCascade::allPass, 2);
        high.setSize (2, maxBlock);
    }

    void setCrossovers (float lo, float hi)
    {
        for (auto* c : { &lowPassLo, &highPassLo })
            c->design ((float) rate, lo, 0.70710677f, 1.0f);

        // The all-pass follows the upper crossover although it filters the low band, since it has
        // to match the phase of that split.
        for (auto* c : { &lowPassHi, &highPassHi, &allPassHi })
            c->design ((float) rate, hi, 0.70710677f, 1.0f);
    }

    void process (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& mid, juce::AudioBuffer<float>& out, int n)
    {
        const int channels = in.getNumChannels();

        for (int start = 0; start < n; start += high.getNumSamples())
        {
            const int len = juce::jmin (high.getNumSamples(), n - start);
            // In mono both entries point at channel 0, and the buffers below use just the first.
            // More than two channels would not fit these arrays.
            std::array<float*, 2> o { out.getWritePointer (0, start), out.getWritePointer (channels - 1, start) };
            std::array<float*, 2> m { mid.getWritePointer (0, start), mid.getWritePointer (channels - 1, start) };
            std::array<float*, 2> h { high.getWritePointer (0), high.getWritePointer (1) };
            // These buffers refer to the caller's memory, so filtering low and middle writes
            // straight into out and mid.
            juce::AudioBuffer<float> low (o.data(), channels, len), middle (m.data(), channels, len), hi (h.data(), channels, len);

            for (int ch = 0; ch < channels; ++ch)
            {
                low.copyFrom (ch, 0, in, ch, start, len);
                middle.copyFrom (ch, 0, in, ch, start, len);
            }

            lowPassLo.process (low);
            allPassHi.process (low);
            highPassLo.process (middle);

            // Has to come after highPassLo and before lowPassHi, which overwrites middle in place
            // and would take away what highPassHi needs.
            for (int ch = 0; ch < channels; ++ch)
                hi.copyFrom (ch, 0, middle, ch, 0, len);

            highPassHi.process (hi);
            lowPassHi.process (middle);

            for (int ch = 0; ch < channels; ++ch)
                low.addFrom (ch, 0, hi, ch, 0, len);
        }
    }
};
} // namespace

TEST (TessalineBandSplit, MatchesTheCascadesRunOneAfterAnotherUpToRounding)
{
    // Host blocks of several sizes (longer than prepared ones run in pieces), mono and
    // stereo, still and gliding: the coefficient ramps must advance on the same samples.
    struct Case { double rate; int prepared; std::vector<int> blocks; int channels; bool glide; };
    const Case cases[] = { { 48000.0, 512, { 512 }, 2, false },  { 48000.0, 512, { 512 }, 2, true },
                           { 44100.0, 256, { 1, 7, 64, 256, 33 }, 2, true }, { 96000.0, 128, { 1000, 128, 3 }, 2, true },
                           { 48000.0, 64, { 64, 17 }, 1, true },  { 48000.0, 64, { 20, 64 }, 2, false } };

    for (const auto& c : cases)
    {
        TessalineBandSplit split;
        split.prepare (c.rate, c.prepared);
        CascadeBySectionSplit reference (c.rate, c.prepared);
        juce::Random random (11);
        const int longest = *std::max_element (c.blocks.begin(), c.blocks.end());
        juce::AudioBuffer<float> in (c.channels, longest), mid (c.channels, longest), out (c.channels, longest),
            refMid (c.channels, longest), refOut (c.channels, longest);
        double worst = 0.0, loudest = 0.0;
        int position = 0;

        for (int block = 0; block < 120; ++block)
        {
            const int n = c.blocks[(size_t) block % c.blocks.size()];

            if (block == 0 || (c.glide && block % 9 == 0))
            {
                // The lower split stays within 40 to 1150 Hz and the upper within 3900 to 15000 Hz
                // on the blocks that set them, so they never cross. The wrap at 40 also makes them
                // jump back, as from 1120 Hz at block 36 to 190 Hz at block 45.
                const float lo = 40.0f + 30.0f * (float) (block % 40), hi = 15000.0f - 300.0f * (float) (block % 40);
                split.setCrossovers (lo, hi);
                reference.setCrossovers (lo, hi);
            }

            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    in.setSample (ch, i, 0.5f * std::sin (0.013f * (float) (position + i) * (float) (ch + 1)) + 0.3f * (random.nextFloat() - 0.5f));

            // Carries the sine on across blocks of unequal length without a jump in phase.
            position += n;
            split.process (in, mid, out, n);
            reference.process (in, refMid, refOut, n);

            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    worst = juce::jmax (worst, (double) std::abs (mid.getSample (ch, i) - refMid.getSample (ch, i)),
                                        (double) std::abs (out.getSample (ch, i) - refOut.getSample (ch, i)));
                    loudest = juce::jmax (loudest, (double) std::abs (refMid.getSample (ch, i)));
                }
        }

        EXPECT_LT (worst, 1.0e-5) << c.rate << " Hz, prepared " << c.prepared << ", " << c.channels << " channels";
        // Two silent outputs would also agree, so the reference has to carry a real signal.
        EXPECT_GT (loudest, 0.1);
    }
}

} // namespace tessaline_band_split_tests
