#include "effects/dynamics/RingWithRamp.h"
#include "effects/time/ModulatedDelay.h"
#include "effects/time/RampedDelayLine.h"
#include "effects/time/VarispeedReader.h"
#include "effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
juce::AudioBuffer<float> ramp (int length)
{
    juce::AudioBuffer<float> b (2, length);

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, (float) i + 1000.0f * (float) ch);

    return b;
}
} // namespace

//==============================================================================
struct ReaderCase
{
    const char* name;
    float start;
    std::vector<float> increments;
    std::vector<float> expected; // channel 0; NaN = unchanged (the out buffer starts at -7)
    std::vector<int> jumps;
};

TEST (VarispeedReader, ModulatedReadsFollowTheIncrementsAndListJumps)
{
    constexpr float unchanged = -7.0f;
    const std::vector<ReaderCase> cases {
        { "unit steps from a whole start, wrapping", 6.0f, { 1, 1, 1, 1 }, { 6, 7, 0, 1 }, {} },
        { "a step of exactly 64 is no jump", 0.0f, { 64, 1 }, { 0, 64 }, {} },
        { "a step above 64 is a jump, muting its own sample", 0.0f, { 65, 1, 1 }, { 0, 65, 66 }, { 0 } },
        { "backward fraction weighs the lower neighbour by 1 - fraction", 2.5f, { -1 }, { 1.5f }, {} },
        { "a start outside the ring leaves the sample", 200.0f, { 0.5f }, { unchanged }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto ring = ramp (c.name[0] == 'u' ? 8 : 128);
        const int n = (int) c.increments.size();
        juce::AudioBuffer<float> out (2, n);
        out.clear();
        juce::FloatVectorOperations::fill (out.getWritePointer (0), unchanged, n);
        VarispeedReader reader;

        // Settle the fade-in so values are read at full gain, then run the case.
        std::vector<float> ones (1000, 0.0f);
        juce::AudioBuffer<float> scratch (2, 1000);
        reader.readModulated (ring, scratch, ones.data(), 0.0f, 1000);
        reader.readModulated (ring, out, c.increments.data(), c.start, n);

        const bool jumped = ! c.jumps.empty();

        for (int i = 0; i < n; ++i)
        {
            const float want = c.expected[(size_t) i];

            if (jumped) // after a jump the gain restarts at 0 and rises 0.001 per sample
                EXPECT_NEAR (out.getSample (0, i), i == 0 ? 0.0f : want * 0.001f * (float) i, 1.0e-3f) << i;
            else
                EXPECT_NEAR (out.getSample (0, i), want, 1.0e-4f) << i;
        }

        EXPECT_EQ (reader.getJumps(), c.jumps);
    }
}

TEST (VarispeedReader, RateTwoCutsAboveTheNewNyquistAndReturningToOneStaysStable)
{
    constexpr int rate = 48000;
    VarispeedReader reader;
    reader.prepare (rate);

    auto playAtRate = [&] (double frequency, float speed, int outputs)
    {
        juce::AudioBuffer<float> source (2, (int) (outputs * speed) + 16);

        for (int i = 0; i < source.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                source.setSample (ch, i, (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));

        juce::Array<float> rates;
        rates.insertMultiple (0, speed, outputs);
        juce::AudioBuffer<float> out (2, outputs);
        out.clear();
        reader.readAtRates (source, out, rates, 0.0f);
        return effect_testing::rms (out.getReadPointer (0, outputs / 2), outputs / 2) / std::sqrt (0.5);
    };

    // At speed 2, 18 kHz lands above the new Nyquist (12 kHz) and is cut; 1 kHz passes.
    EXPECT_LT (playAtRate (18000.0, 2.0f, 8192), 0.5);
    EXPECT_GT (playAtRate (1000.0, 2.0f, 8192), 0.9);

    // Back at speed 1 the filter passes everything and stays finite.
    const double back = playAtRate (18000.0, 1.0f, 8192);
    EXPECT_TRUE (std::isfinite (back));
    EXPECT_NEAR (back, 1.0, 0.05);

    juce::AudioBuffer<float> source (2, 8), out (2, 4);
    out.clear();
    EXPECT_EQ (reader.readAtRates (source, out, {}, 3.5f), 3.5f);
}

//==============================================================================
TEST (RampedDelayLine, SegmentsAreAddedFadedAndConsumedOnce)
{
    RampedDelayLine line;
    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    block.setSample (0, 5, 0.25f);
    line.process (block);
    EXPECT_EQ (block.getSample (0, 5), 0.25f) << "a fresh line adds nothing";
    EXPECT_EQ (block.getMagnitude (0, 64), 0.25f);

    const auto source = ramp (40);
    line.addResampledSegment (10.0, source, 1.0f, 1.0f);   // 30 remaining samples: fewer than 50
    line.addResampledSegment (1.0, source, 1.0f, 0.0005f); // too slow a step
    block.clear();
    line.process (block);
    EXPECT_EQ (block.getMagnitude (0, 64), 0.0f);

    juce::AudioBuffer<float> ones (2, 4000);
    juce::FloatVectorOperations::fill (ones.getWritePointer (0), 1.0f, 4000);
    juce::FloatVectorOperations::fill (ones.getWritePointer (1), 1.0f, 4000);
    line.addResampledSegment (0.0, ones, 1.0f, 1.0f);
    juce::AudioBuffer<float> out (2, 2500);
    out.clear();
    line.process (out);
    EXPECT_NEAR (out.getSample (0, 0), 1.0f, 1.0e-6f);
    EXPECT_NEAR (out.getSample (0, 1000), 1.0f - 1000.0f / 1999.0f, 1.0e-4f);
    EXPECT_NEAR (out.getSample (0, 1999), 0.0f, 1.0e-4f);
    EXPECT_EQ (out.getSample (0, 2100), 0.0f);

    out.clear();
    line.process (out);
    EXPECT_EQ (out.getMagnitude (0, 2500), 0.0f) << "played samples are consumed";
}

//==============================================================================
TEST (RingAdd, AddsWrappedWithOneRampAndNothingFromOutside)
{
    juce::AudioBuffer<float> ring (1, 8);

    for (int i = 0; i < 8; ++i)
        ring.setSample (0, i, (float) (i + 1));

    juce::AudioBuffer<float> block (1, 4);
    juce::FloatVectorOperations::fill (block.getWritePointer (0), 10.0f, 4);
    addFromRingWithRamp (block, ring, 6, 0.0f, 1.0f);
    const float expectFrom[] { 10.0f, 10.0f + 8 * 0.25f, 10.0f + 1 * 0.5f, 10.0f + 2 * 0.75f };

    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (block.getSample (0, i), expectFrom[i]) << i;

    addFromRingWithRamp (block, ring, 8, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ (block.getSample (0, 0), 10.0f) << "position at the ring length adds nothing";

    juce::AudioBuffer<float> ones (1, 4);
    juce::FloatVectorOperations::fill (ones.getWritePointer (0), 1.0f, 4);
    addToRingWithRamp (ring, 6, ones, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ (ring.getSample (0, 6), 7.0f);
    EXPECT_FLOAT_EQ (ring.getSample (0, 7), 8.25f);
    EXPECT_FLOAT_EQ (ring.getSample (0, 0), 1.5f);
    EXPECT_FLOAT_EQ (ring.getSample (0, 1), 2.75f);

    addToRingWithRamp (ring, 9, ones, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ (ring.getSample (0, 1), 2.75f);
}
