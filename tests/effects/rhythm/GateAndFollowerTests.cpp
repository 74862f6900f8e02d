#include "effects/EffectTestSupport.h"
#include "effects/rhythm/EnvFollowerProcessor.h"
#include "effects/rhythm/GaterProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace gate_and_follower_tests
{
using namespace effect_testing;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 375; // 1/64 of a quarter note at 120 bpm: positions stay exact

template <typename Processor>
void prepare (Processor& p)
{
    effect_testing::prepareAndSettle (p, rate, block);
}

juce::AudioBuffer<float> constant (int channels, int n, float value)
{
    juce::AudioBuffer<float> b (channels, n);

    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, n);

    return b;
}

/** A chance gate on a transport that starts at startPpq and moves on by each block. */
struct GateFixture
{
    explicit GateFixture (float chance, double startPpq = 0.0)
        : ppq (startPpq)
    {
        for (int i = 0; i < 16; ++i)
            gate.getChanceSequence().setProbability (i, chance);

        gate.getChanceSequence().setSeed (17);
        gate.setUsesDefaultPreset (false);
        gate.getParam (0)->setUnnormalisedValue (100.0f); // attack, ms: done within a sixteenth
        prepare (gate);
    }

    /** Processes one block of a constant 1 and returns its last sample. */
    float step()
    {
        transport.setPlaying (true, ppq);
        auto b = constant (2, block, 1.0f);
        juce::MidiBuffer midi;
        gate.processBlock (b, midi);
        ppq += block / 24000.0;
        return b.getSample (0, block - 1);
    }

    /** Processes one block of a constant 1 with the transport stopped where it is; its last sample. */
    float hold()
    {
        transport.setPlaying (false, ppq);
        auto b = constant (2, block, 1.0f);
        juce::MidiBuffer midi;
        gate.processBlock (b, midi);
        return b.getSample (0, block - 1);
    }

    float volume() { return gate.getGateStrip().getVolume().getValue(); }

    ScopedSharedTransport transport { rate, 120.0, 4 };
    GaterProcessor gate;
    double ppq;
};
} // namespace

//==============================================================================
TEST (GaterProcessor, AllChancesZeroDecaysToMinus80Decibels)
{
    GateFixture f (0.0f);
    float last = 1.0f;

    for (int b = 0; b < 2000; ++b)
        last = f.step();

    EXPECT_NEAR (20.0f * std::log10 (last), -80.0f, 0.5f);
    EXPECT_EQ (f.volume(), 0.0f);
}

TEST (GaterProcessor, AllChancesOneRestartTheAttackEverySixteenth)
{
    GateFixture f (1.0f);
    int restarts = 0, steps = 0;
    float previous = 0.0f;

    for (int b = 0; b < 64 * 4; ++b) // four quarter notes: sixteen sixteenths
    {
        const bool newSixteenth = b > 0 && b % 16 == 0;
        f.step();
        const float v = f.volume();

        if (newSixteenth)
        {
            ++steps;
            // Back near 0, well below the sustain level it held before.
            if (v < 0.3f && previous >= 0.49f)
                ++restarts;
        }

        previous = v;
    }

    EXPECT_EQ (steps, 15);
    EXPECT_EQ (restarts, 14) << "every step after the first found the gate open and restarted it";
    EXPECT_NEAR (previous, 0.5f, 1.0e-3f) << "sustain without a decay stage: half travel, -12 dB";
}

TEST (GaterProcessor, MuteAndUnmuteTakeEffectWhileTheEnvelopeHoldsAtSustain)
{
    GateFixture f (1.0f);

    // Step 1 opens the gate at block 16; its 100 ms attack (13 blocks) is done before step 2.
    for (int b = 0; b < 16 + 14; ++b)
        f.step();

    // A stopped transport stays on its step: the envelope holds at sustain.
    f.hold();
    const float open = f.hold();
    ASSERT_NEAR (f.hold(), open, 1.0e-4f * open);
    ASSERT_NEAR (f.volume(), 0.5f, 1.0e-3f);
    ASSERT_GT (open, 0.1f);

    auto& mute = f.gate.getGateStrip().getMute();

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        mute.setUnnormalisedValue (1.0f);
        EXPECT_LT (f.hold(), 1.0e-3f * open) << "muted within a block";

        mute.setUnnormalisedValue (0.0f);
        EXPECT_NEAR (f.hold(), open, 1.0e-3f * open) << "back within a block";
        EXPECT_NEAR (f.volume(), 0.5f, 1.0e-3f) << "still at sustain";
    }
}

TEST (GaterProcessor, PreRollCountsAsChanceZeroAndTheFirstStepDrawsNothing)
{
    {
        // Only whole steps below 0: by truncation step 0 reaches back to -0.25 quarter notes.
        GateFixture f (1.0f, -2.0);
        for (int b = 0; b < 64 * 2 - 17; ++b)
            f.step();
        EXPECT_EQ (f.volume(), 0.0f) << "negative steps never open";
        EXPECT_EQ (f.gate.getChanceSequence().currentStep.load(), -1);
    }

    {
        GateFixture f (1.0f, 0.05);
        f.step();
        ChanceSequence reference;
        reference.setSeed (17);
        EXPECT_EQ (f.gate.getChanceSequence().nextDraw(), reference.nextDraw()) << "no draw inside step 0";
    }
}

TEST (GaterProcessor, BlocksPostNothingAndLeaveMixAlone)
{
    ScopedSharedTransport transport (rate, 120.0, 4);
    GaterProcessor gate;
    gate.setUsesDefaultPreset (false);
    for (int i = 0; i < 16; ++i)
        gate.getChanceSequence().setProbability (i, i % 3 == 0 ? 1.0f : 0.0f);

    EXPECT_EQ (gate.getMixParam().getValue(), 1.0f);
    gate.getMixParam().setValueInternal (0.4f, false);
    double ppq = 0.0;
    const auto report = runOnAudioThread (gate, rate, block, Signal::sine, 200, [&] (int)
                                          {
        ppq += block / 24000.0;
        transport.setPlaying (true, ppq); });

    EXPECT_EQ (report.allocations, 0u);
    EXPECT_EQ (report.writes, 0u);
    EXPECT_EQ (report.locks, 0u);
    EXPECT_TRUE (report.lastBlockFinite);
    EXPECT_EQ (gate.getMixParam().getValue(), 0.4f) << "not set again by every block";
}

TEST (GaterProcessor, EachRestartLandsOnItsSixteenthAndTheGateSoundsTheSameAtEveryBlockSize)
{
    // Every chance at 1: each sixteenth (6000 samples at 120 bpm, 48 kHz) restarts the
    // attack on its own first sample; the transport moves on with every block.
    constexpr int sixteenth = 6000, total = 5 * sixteenth + 1234;
    juce::AudioBuffer<float> reference;

    for (const int size : { 512, 1, 7, 64, 8192 })
    {
        SCOPED_TRACE ("blocks of " + juce::String (size));
        ScopedSharedTransport transport (rate, 120.0, 4);
        GaterProcessor gate;
        gate.setUsesDefaultPreset (false);
        for (int i = 0; i < 16; ++i)
            gate.getChanceSequence().setProbability (i, 1.0f);
        gate.getChanceSequence().setSeed (17);
        gate.getParam (0)->setUnnormalisedValue (20.0f); // attack, ms
        prepareAndSettle (gate, rate, size);

        auto out = constant (2, total, 1.0f);
        juce::MidiBuffer midi;
        int start = 0;
        processInBlocks ([&] (juce::AudioBuffer<float>& b)
                         {
                             transport.setPlaying (true, start / 24000.0);
                             gate.processBlock (b, midi);
                             start += b.getNumSamples();
                         },
                         out,
                         size);

        if (size == 512)
        {
            reference = out;

            for (int k = 2; k <= 5; ++k)
            {
                const int at = k * sixteenth;
                // Open and still before the step, falling from its first sample on: the
                // gain follows the restart by a fiftieth of the way at once (1 ms at 48 kHz).
                EXPECT_GT (out.getSample (0, at - 1), 0.2f) << k;
                EXPECT_GE (out.getSample (0, at - 1), 0.999f * out.getSample (0, at - 2)) << k;
                EXPECT_LT (out.getSample (0, at), 0.99f * out.getSample (0, at - 1)) << k;
                EXPECT_LT (out.getSample (0, at + 200), 0.5f * out.getSample (0, at - 1)) << k;
            }

            continue;
        }

        // Past the base's fade-in of a new processor, which takes the first block.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 8192; i < total; ++i)
                ASSERT_NEAR (out.getSample (ch, i), reference.getSample (ch, i), 1.0e-5f) << ch << " " << i;
    }
}

//==============================================================================
namespace
{
struct FollowerFixture
{
    FollowerFixture()
    {
        follower.setUsesDefaultPreset (false);
        follower.getEnabledParam().setValueInternal (1.0f, false);
        follower.getParam (1)->setUnnormalisedValue (-40.0f);
        prepare (follower);

        // Past the base's fade-in from construction, which the follower measures too.
        for (int b = 0; b < 64; ++b)
            run (constant (2, block, 0.0f));
    }

    void run (juce::AudioBuffer<float> b)
    {
        juce::MidiBuffer midi;
        follower.processBlock (b, midi);
    }

    ScopedSharedTransport transport { rate, 120.0, 4 };
    EnvFollowerProcessor follower;
};

/** A level whose dB value, as the follower computes it, equals threshold exactly. */
float levelAt (float threshold)
{
    float a = std::pow (10.0f, threshold / 20.0f);

    for (int i = 0; i < 1000 && 20.0f * std::log10 (a) != threshold; ++i)
        a = std::nextafter (a, 20.0f * std::log10 (a) < threshold ? 1.0f : 0.0f);

    return a;
}
} // namespace

TEST (EnvFollowerProcessor, TheAudioPassesUnchanged)
{
    FollowerFixture f;
    juce::AudioBuffer<float> noise (2, 48000);
    juce::Random r (5);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (ch, i, (r.nextFloat() - 0.5f) * (i > 20000 ? 1.0f : 0.001f));

    juce::AudioBuffer<float> out (noise);
    juce::MidiBuffer midi;
    processInBlocks ([&] (juce::AudioBuffer<float>& b)
                     { f.follower.processBlock (b, midi); },
                     out,
                     512);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (ch, i), noise.getSample (ch, i)) << ch << " " << i;

    EXPECT_GT (f.follower.getEnvelopeLevel (0), 0.0f) << "the loud half started the envelope";
}

TEST (EnvFollowerProcessor, ABurstAttacksSilenceReleasesAndTheThresholdItselfChangesNothing)
{
    FollowerFixture f;
    const float threshold = f.follower.getParam (1)->getModulatedValue();
    const float atThreshold = levelAt (threshold);
    ASSERT_EQ (20.0f * std::log10 (atThreshold), threshold);

    // At the threshold from idle: nothing starts.
    for (int b = 0; b < 10; ++b)
        f.run (constant (2, block, atThreshold));
    EXPECT_EQ (f.follower.getEnvelopeLevel (0), 0.0f);

    // A burst attacks (rising block by block) ...
    f.run (constant (2, block, 0.5f));
    EXPECT_TRUE (f.follower.getEnvelope().isActive());
    float peak = 0.0f;
    for (int b = 0; b < 40; ++b)
    {
        f.run (constant (2, block, 0.5f));
        peak = juce::jmax (peak, f.follower.getEnvelopeLevel (0));
    }
    EXPECT_GT (peak, 0.9f);

    // ... the threshold level again does not release it ...
    f.run (constant (2, block, atThreshold));
    EXPECT_GT (f.follower.getEnvelopeLevel (0), 0.0f);
    EXPECT_FALSE (f.follower.getEnvelope().isReleasing());

    // ... and silence releases to 0.
    f.run (constant (2, block, 0.0f));
    EXPECT_TRUE (f.follower.getEnvelope().isReleasing());
    for (int b = 0; b < 2000; ++b)
        f.run (constant (2, block, 0.0f));
    EXPECT_EQ (f.follower.getEnvelopeLevel (0), 0.0f);
}

TEST (EnvFollowerProcessor, AMonoBlockUsesTheLeftLevelForBoth)
{
    FollowerFixture f;
    // -37 dB: above the -40 dB threshold, but half of it (-43 dB) is below.
    const float level = std::pow (10.0f, -37.0f / 20.0f);
    f.run (constant (1, block, level));

    EXPECT_FLOAT_EQ (f.follower.getInputLevel (0), level);
    EXPECT_FLOAT_EQ (f.follower.getInputLevel (1), level);
    EXPECT_TRUE (f.follower.getEnvelope().isActive()) << "the mono level crossed the threshold";
}

TEST (EnvFollowerProcessor, DisplayQueuesCarryInputAndEnvelopeLevelOncePerBlock)
{
    FollowerFixture f;
    float drained[1000];
    for (int q = 0; q < 2; ++q)
        f.follower.getDisplayQueue (q)->read (drained, f.follower.getDisplayQueue (q)->getNumReady());

    for (int b = 0; b < 5; ++b)
        f.run (constant (2, block, 0.1f));

    ASSERT_EQ (f.follower.getDisplayQueue (0)->getNumReady(), 5);
    ASSERT_EQ (f.follower.getDisplayQueue (1)->getNumReady(), 5);
    float levels[5], envelope[5];
    f.follower.getDisplayQueue (0)->read (levels, 5);
    f.follower.getDisplayQueue (1)->read (envelope, 5);
    EXPECT_NEAR (levels[4], -20.0f, 1.0e-3f);
    EXPECT_EQ (envelope[4], f.follower.getEnvelopeLevel (0));
}

TEST (EnvFollowerProcessor, TheEnvelopeIsTheSameAtEveryBlockSize)
{
    // A 30 ms burst: read at the end of each block, the envelope is what it is at that
    // moment with blocks of one sample (it once peaked lower at long blocks).
    constexpr int total = 16384;
    auto signal = constant (2, total, 0.0f);

    for (int i = 1000; i < 1000 + 1440; ++i)
        for (int ch = 0; ch < 2; ++ch)
            signal.setSample (ch, i, 0.5f * (float) std::sin (0.1 * i));

    std::vector<float> reference;

    for (const int size : { 1, 7, 64, 512, 4096 })
    {
        SCOPED_TRACE ("blocks of " + juce::String (size));
        FollowerFixture f;
        f.follower.getParam (2)->setUnnormalisedValue (5.0f); // attack, ms
        float peak = 0.0f;

        for (int start = 0; start + size <= total; start += size)
        {
            juce::AudioBuffer<float> piece (signal.getArrayOfWritePointers(), 2, start, size);
            f.run (piece);
            const float e = f.follower.getEnvelopeLevel (0);
            peak = juce::jmax (peak, e);

            if (size == 1)
            {
                reference.push_back (e);
            }
            else
            {
                ASSERT_NEAR (e, reference[(size_t) (start + size - 1)], 1.0e-5f) << "after sample " << start + size - 1;
            }
        }

        if (size == 1)
        {
            EXPECT_GT (peak, 0.9f) << "the burst drives it near the top";
        }
    }
}

} // namespace gate_and_follower_tests
