/*
 * Checks the parts of a modulated delay and then the delay itself: adding to and from a ring with
 * a gain ramp, reading at varying speed, and fading out the sound left behind at a jump. Many
 * inputs are ramps whose sample value is its own index, so an output value tells which position
 * was read. Where two ways of working must give the same sound, such as small calls against one
 * large call or a step-by-step reference against the real delay, samples are compared for exact
 * equality. Readers and lines carry state from call to call, so the order of calls inside a test
 * matters.
 */
#include "dsp/RingWithRamp.h"
#include "effects/time/ModulatedDelay.h"
#include "effects/time/RampedDelayLine.h"
#include "effects/time/VarispeedReader.h"
#include "effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace modulated_delay_tests
{
namespace
{
// Each sample holds its own index and channel 1 holds 1000 more, so a value read back gives both
// the position and the channel it came from.
juce::AudioBuffer<float> ramp (int length)
{
    juce::AudioBuffer<float> b (2, length);

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, (float) i + 1000.0f * (float) ch);

    return b;
}

/** Noise with a slow tone on top, different per channel. */
juce::AudioBuffer<float> noisySource (int length)
{
    juce::AudioBuffer<float> b (2, length);
    // The fixed seed repeats the same noise on every run, so a failing exact comparison can be
    // reproduced.
    juce::Random r (5);

    // The generator runs on from channel 0 into channel 1, so their noise differs, and the factor
    // ch + 1 doubles the tone's frequency on channel 1.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            b.setSample (ch, i, r.nextFloat() - 0.5f + 0.3f * std::sin (0.01f * (float) (i * (ch + 1))));

    return b;
}
} // namespace

//==============================================================================
struct ReaderCase
{
    // Also picks the ring: a name starting with 'u' runs on 8 samples so that it wraps, the others
    // on 128.
    const char* name;
    float start;
    // One step per output sample, added after that sample is read: a start of 6 with steps of 1
    // reads 6 and 7, then wraps to 0 and 1.
    std::vector<float> increments;
    std::vector<float> expected; // channel 0; NaN = unchanged (the out buffer starts at -7)
    std::vector<int> jumps;
};

TEST (VarispeedReader, ModulatedReadsFollowTheIncrementsAndListJumps)
{
    // Lies outside the ramp's values, so a sample the reader left alone cannot be mistaken for one
    // it read.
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
        // Steps of 0 hold the position at 0 while the gain climbs by 0.001 per sample, which takes
        // the whole 1000 samples to reach full level.
        reader.readModulated (ring, scratch, ones.data(), 0.0f, 1000);
        reader.readModulated (ring, out, c.increments.data(), c.start, n);

        const bool jumped = ! c.jumps.empty();

        for (int i = 0; i < n; ++i)
        {
            const float want = c.expected[(size_t) i];

            // For the step of 65 this gives 0, then 65 x 0.001 = 0.065, then 66 x 0.002 = 0.132.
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
        // Sixteen samples beyond outputs x speed keep the last reads and their neighbours inside
        // the source.
        juce::AudioBuffer<float> source (2, (int) (outputs * speed) + 16);

        for (int i = 0; i < source.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                source.setSample (ch, i, (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));

        juce::Array<float> rates;
        rates.insertMultiple (0, speed, outputs);
        juce::AudioBuffer<float> out (2, outputs);
        out.clear();
        reader.readAtRates (source, out, rates, 0.0f);
        // Only the second half is measured, after the filter has settled. Dividing by the level of
        // a full-scale sine, the root of 0.5, makes 1 mean unchanged level.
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
    // With no rates nothing is read, and the start position comes back as it was.
    EXPECT_EQ (reader.readAtRates (source, out, {}, 3.5f), 3.5f);
}

TEST (VarispeedReader, RatesReadInPiecesEqualOneWholeRead)
{
    // Runs of equal rates are read in one loop each; reading the same rates a few
    // samples (or one) per call must give the very same samples and end position.
    // Rates are multiples of 1/64, so positions handed over as float stay exact.
    struct Case
    {
        const char* name;
        // Takes the sample index counted over the whole run, not within a call, so the piece size
        // cannot alter the sequence of rates.
        std::function<float (int)> rate;
        float start;
    };

    // Walking reads (rates above 1) bring the filter up to the end of each call with
    // the design in use, which a read that goes on in the same call does not; so
    // walking rates stay constant here and do not turn into interpolating ones.
    const std::vector<Case> cases {
        { "4 (decimating)", [] (int) { return 4.0f; }, 3.25f },
        { "1.5", [] (int) { return 1.5f; }, 0.0f },
        { "1 + 1/256 (pass-through design, walking)", [] (int) { return 1.00390625f; }, 0.75f },
        { "1", [] (int) { return 1.0f; }, 0.0f },
        { "0.5 (low-passed interpolation)", [] (int) { return 0.5f; }, 10.125f },
        { "backwards at 0.5", [] (int) { return -0.5f; }, 3000.0f },
        { "backwards at 3", [] (int) { return -3.0f; }, 6500.5f },
        { "running off the end", [] (int) { return 4.0f; }, 7000.0f },
        { "interpolating into the source from before it", [] (int) { return 0.5f; }, -20.25f },
        { "interpolating backwards past the start", [] (int) { return -0.75f; }, 100.5f },
        { "steps between 0.25, 1 and 0.5", [] (int i) { return (i / 29) % 3 == 0 ? 0.25f : ((i / 29) % 3 == 1 ? 1.0f : 0.5f); }, 0.0f },
        { "ramp 0.25 to 1", [] (int i) { return 0.25f + (float) (i % 49) / 64.0f; }, 0.0f },
    };

    const auto source = noisySource (8192);
    // At rate 4 these outputs span 8192 source samples, the whole source. The case from 7000
    // leaves it after 298 outputs, and the one from 100.5 at -0.75 reaches 0 at output 134, so
    // both ends are crossed in mid-run.
    constexpr int total = 2048;

    auto read = [&] (const Case& c, int piece, float& end)
    {
        // One reader serves all the pieces of a run and carries the filter state between them;
        // each run starts with a fresh one.
        VarispeedReader reader;
        reader.prepare (48000);
        juce::AudioBuffer<float> out (2, total);
        juce::FloatVectorOperations::fill (out.getWritePointer (0), 0.25f, total); // rates add into out
        juce::FloatVectorOperations::fill (out.getWritePointer (1), -0.25f, total);
        float p = c.start;

        for (int s = 0; s < total; s += piece)
        {
            const int n = juce::jmin (piece, total - s);
            juce::Array<float> rates;

            for (int i = 0; i < n; ++i)
                rates.add (c.rate (s + i));

            // A view on out's own memory, so each call adds straight into its place in the whole
            // result.
            juce::AudioBuffer<float> region (out.getArrayOfWritePointers(), 2, s, n);
            p = reader.readAtRates (source, region, rates, p);
        }

        end = p;
        return out;
    };

    for (const auto& c : cases)
    {
        float wholeEnd = 0.0f;
        const auto whole = read (c, total, wholeEnd);

        // Neither 3 nor 700 divides 2048, so those runs also end on a shorter call, of 2 and 648
        // samples.
        for (const int piece : { 1, 3, 64, 700 })
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + juce::String (piece) + " per call");
            float end = 0.0f;
            const auto pieces = read (c, piece, end);
            EXPECT_EQ (end, wholeEnd);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < total; ++i)
                    ASSERT_EQ (pieces.getSample (ch, i), whole.getSample (ch, i)) << "channel " << ch << ", sample " << i;
        }
    }
}

//==============================================================================
namespace
{
/** The crossfaded modulated delay in the order it is written down: the crossfader
    plays up to each jump before that jump's segment is added. ModulatedDelay adds
    a block's segments ahead and plays once; both orders must give the same sums. */
class PerJumpDelay
{
public:
    PerJumpDelay()
    {
        // A new buffer's samples are undefined, and the first reads reach back into parts of the
        // ring not yet written.
        ring.clear();
        wet.clear();
    }

    /** Depth and offset held where they are. */
    void process (const juce::AudioBuffer<float>& block, int n, const float* m, float depth, float offset)
    {
        const int length = ring.getNumSamples();
        const auto dLength = (double) length;
        // The block goes in before anything is read, because a short delay reads samples of this
        // same block.
        writeRingWithRamp (ring, (int) write, block, 1.0f, 1.0f);

        if (! started)
        {
            // Starts one sample behind its first read point: no jump to get there.
            const double first = write - (double) offset - (double) depth + (double) juce::jlimit (-1.0f, 1.0f, m[0]) * (double) depth - 1.0;
            // std::fmod keeps the sign of its argument, so ring lengths are added first to bring a
            // start before 0 into the ring.
            read = std::fmod (first + 2.0 * dLength, dLength);
            started = true;
        }

        const double p0 = read;
        double p = read, w = write;

        for (int i = 0; i < n; ++i)
        {
            // Puts the read behind the write again after a wrap: with the write at 10 and the read
            // at 95990, the read becomes -10, a lag of 20 instead of a lead of 95980.
            if (p > w)
                p -= dLength;

            // The delay is offset + depth x (1 - m): at depth 1200 and offset 0, m = 1 reads at
            // the write position and m = -1 reads 2400 samples behind. Clamping m keeps the read
            // from passing the write.
            const double q = w - (double) offset - (double) depth + (double) juce::jlimit (-1.0f, 1.0f, m[i]) * (double) depth;
            // The step is rounded to float and p moves by that rounded step, so the error is made
            // up in the next step instead of adding up.
            inc[(size_t) i] = (float) (q - p);
            p += (double) inc[(size_t) i];
            w += 1.0;
        }

        read = std::fmod (p + dLength, dLength);
        write = std::fmod (w + dLength, dLength);

        juce::AudioBuffer<float> out (wet.getArrayOfWritePointers(), 2, n);
        reader.readModulated (ring, out, inc.data(), p0, n);

        int previousJump = 0;
        double position = p0;

        // Jumps are indexes within this block, in rising order. After playing up to a jump,
        // position is moved by the steps before it, which is where the old read stood when it was
        // cut.
        for (const int jump : reader.getJumps())
        {
            if (jump > previousJump)
                crossfader.process (out, previousJump, jump - previousJump);

            for (int i = previousJump; i < jump; ++i)
                position += inc[(size_t) i];

            // The old sound goes on from that place at its last step before the jump. A jump at
            // index 0 has no earlier step in this block and adds nothing. The double fmod brings a
            // negative position into the ring.
            if (jump > 0)
                crossfader.addResampledSegment (std::fmod (std::fmod (position, (double) length) + length, (double) length), ring, 1.0f,
                                                inc[(size_t) jump - 1]);

            previousJump = jump;
        }

        crossfader.process (out, previousJump, n - previousJump);
    }

    // The ring is as long as the one the test prepares its delay with, and a block may hold at
    // most 1024 samples.
    juce::AudioBuffer<float> ring { 2, 96000 }, wet { 2, 1024 };

private:
    VarispeedReader reader;
    RampedDelayLine crossfader;
    std::vector<float> inc = std::vector<float> (1024, 0.0f);
    double write = 0.0, read = 0.0;
    bool started = false;
};
} // namespace

TEST (ModulatedDelay, CrossfadesAddedAheadSoundAsPlayedAtEachJump)
{
    struct Case
    {
        const char* name;
        std::function<float (int)> modulation;
        float depth, offset;
    };

    // Where a square overshoots 1 the read position runs ahead and jumps every sample.
    const std::vector<Case> cases {
        { "sine", [] (int i) { return std::sin (0.0005f * (float) i); }, 1200.0f, 0.0f },
        { "overshooting square",
          [] (int i) { return 1.08f * std::tanh (8.0f * std::sin (0.0004f * (float) i)) + 0.02f * std::sin (0.05f * (float) i); }, 1200.0f,
          0.0f },
        { "hard square", [] (int i) { return (i / 3000) % 2 == 0 ? 1.0f : -1.0f; }, 1920.0f, 0.0f },
        { "noise", [] (int i) { return 2.2f * (float) ((i * 7919) % 1000) / 1000.0f - 1.1f; }, 300.0f, 2000.0f },
    };

    constexpr int total = 30000;
    const auto input = noisySource (total);

    for (const auto& c : cases)
    {
        for (const int block : { 31, 512, 1024 })
        {
            SCOPED_TRACE (juce::String (c.name) + ", blocks of " + juce::String (block));
            ModulatedDelay delay;
            delay.prepare (96000, 1024, 48000.0);
            PerJumpDelay reference;
            std::vector<float> m (1024);
            int jumps = 0;

            for (int s = 0; s < total; s += block)
            {
                const int n = juce::jmin (block, total - s);

                for (int i = 0; i < n; ++i)
                    m[(size_t) i] = c.modulation (s + i);

                // A view without a copy. The constructor wants non-const pointers, hence the cast;
                // input itself is not written to.
                const juce::AudioBuffer<float> piece (const_cast<float* const*> (input.getArrayOfReadPointers()), 2, s, n);
                delay.process (piece, n, m.data(), c.depth, c.offset);
                reference.process (piece, n, m.data(), c.depth, c.offset);
                jumps += (int) delay.getReader().getJumps().size();

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (delay.getWet().getSample (ch, i), reference.wet.getSample (ch, i)) << "channel " << ch << ", sample " << s + i;
            }

            // The first letter picks the check. The hard square moves the target by 2 x 1920 =
            // 3840 samples at once, far above the step of 64 that still counts as smooth.
            if (c.name[0] == 'h' || c.name[0] == 'n')
            {
                EXPECT_GT (jumps, 0) << "the case crossfades";
            }
            else if (c.name[0] == 'o')
            {
                EXPECT_EQ (jumps, 0) << "held to +-1, an overshoot never carries the read past the write";
            }
        }
    }
}

TEST (ModulatedDelay, ATurnedDepthGlidesOverTensOfMillisecondsAtEveryBlockSize)
{
    // A ramp input reads back as its own position, so the output shows the delay
    // sample by sample. The depth jumps from 100 to 400 samples at 0.25 s, as a knob
    // that moves between two blocks.
    constexpr double rate = 48000.0;
    constexpr int total = 36000, change = 12000;
    const auto input = ramp (total);
    // With modulation 0 the delay is depth + offset, and one sample more as measured here: 101
    // before the change and 401 after it.
    const std::vector<float> still (512, 0.0f);
    std::vector<std::vector<float>> delays;

    // 12000 is a multiple of 1, 32 and 500, so the depth changes at the same sample in each run
    // and the curves can be compared.
    for (const int block : { 1, 32, 500 })
    {
        SCOPED_TRACE ("blocks of " + juce::String (block));
        ModulatedDelay delay;
        delay.prepare (96000, 512, rate);
        std::vector<float> d ((size_t) total);

        for (int s = 0; s < total; s += block)
        {
            const int n = juce::jmin (block, total - s);
            const juce::AudioBuffer<float> piece (const_cast<float* const*> (input.getArrayOfReadPointers()), 2, s, n);
            delay.process (piece, n, still.data(), s < change ? 100.0f : 400.0f, 0.0f);

            for (int i = 0; i < n; ++i)
                d[(size_t) (s + i)] = (float) (s + i) - delay.getWet().getSample (0, i);
        }

        EXPECT_NEAR (d[change - 1], 101.0f, 0.01f);
        EXPECT_NEAR (d[total - 1], 401.0f, 0.01f) << "the glide arrives";

        // Between 10 % and 90 % of the change: tens of milliseconds, not one block.
        int from = change, to = change;

        // The change runs from 101 to 401, so 10 % of it is 131 and 90 % is 371.
        while (d[(size_t) from] < 131.0f)
            ++from;

        to = from;

        while (d[(size_t) to] < 371.0f)
            ++to;

        EXPECT_GT ((to - from) / rate, 0.02);
        EXPECT_LT ((to - from) / rate, 0.1);

        float largestStep = 0.0f;

        for (int i = change - 100; i < total; ++i)
            largestStep = juce::jmax (largestStep, std::abs (d[(size_t) i] - d[(size_t) i - 1]));

        EXPECT_LT (largestStep, 0.5f) << "no sample jumps the delay by more than half a sample";
        delays.push_back (std::move (d));
    }

    // The first 1000 samples are left out because the reader is still fading in there. The run
    // with blocks of 1 is the reference.
    for (size_t k = 1; k < delays.size(); ++k)
        for (int i = 1000; i < total; ++i)
            ASSERT_NEAR (delays[k][(size_t) i], delays[0][(size_t) i], 0.01f) << "block case " << k << ", sample " << i; // the ramp's own precision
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

    // A constant 1 as the source makes the output the fade curve itself.
    juce::AudioBuffer<float> ones (2, 4000);
    juce::FloatVectorOperations::fill (ones.getWritePointer (0), 1.0f, 4000);
    juce::FloatVectorOperations::fill (ones.getWritePointer (1), 1.0f, 4000);
    line.addResampledSegment (0.0, ones, 1.0f, 1.0f);
    juce::AudioBuffer<float> out (2, 2500);
    out.clear();
    line.process (out);
    EXPECT_NEAR (out.getSample (0, 0), 1.0f, 1.0e-6f);
    // The fade falls in a straight line over 2000 samples, from 1 at index 0 to 0 at index 1999,
    // so index 1000 holds about 0.49975.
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
    // From position 6 the values are 7, 8 and, after the wrap, 1 and 2. The gain rises by a
    // quarter per sample from 0, so the end gain of 1 would fall on the sample after the block.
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

    // 9 would wrap to index 1, so that sample shows that a position outside the ring is dropped
    // and not wrapped.
    addToRingWithRamp (ring, 9, ones, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ (ring.getSample (0, 1), 2.75f);
}

} // namespace modulated_delay_tests
