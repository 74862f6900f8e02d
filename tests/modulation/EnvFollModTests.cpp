/*
 * Checks an envelope follower: first the pure mapping from level to decibel window, then how the
 * output moves over time. The fixture shortens attack, hold and release so that runs settle within
 * a few blocks, and each test lengthens only the time it measures. The follower's value lives in
 * the state and carries over between runs, so tests first drive it to a known level. The rest
 * covers bad input, stored windows and a missing sample rate.
 */
#include "ModulatorTestSupport.h"
#include "modulation/EnvFollMod.h"

#include <gtest/gtest.h>

namespace env_foll_mod_tests
{
namespace
{
using namespace modulator_testing;

TEST (EnvFollMod, WindowMapsDecibelsOntoZeroToOne)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float x, minDb, maxDb, level;
    };
    // The level is (dB - min) / (max - min), limited to 0..1. For 0.0316228, which is -30 dB, that
    // is 30 / 60 = 0.5; for silence in -120..-80 it is 20 / 40 = 0.5.
    const Case table[] = {
        { 1.0f, -60.0f, 0.0f, 1.0f },
        { 0.001f, -60.0f, 0.0f, 0.0f },
        { 0.0316228f, -60.0f, 0.0f, 0.5f },
        { -0.0316228f, -60.0f, 0.0f, 0.5f }, // the magnitude counts
        { 4.0f, -60.0f, 0.0f, 1.0f },
        { 0.0f, -60.0f, 0.0f, 0.0f }, // -100 dB
        { 0.0f, -120.0f, -80.0f, 0.5f }, // silence is -100 dB, not below
        { nan, -60.0f, 0.0f, 0.0f },
        { inf, -60.0f, 0.0f, 1.0f },
        // A zero-width window: at or above it 1, below 0.
        { 0.1f, -20.0f, -20.0f, 1.0f },
        { 0.2f, -20.0f, -20.0f, 1.0f },
        { 0.05f, -20.0f, -20.0f, 0.0f },
        { 0.5f, -10.0f, -30.0f, 1.0f }, // inverted while being edited
    };

    for (const auto& c : table)
    {
        const float level = EnvFollMod::mapLevel (c.x, c.minDb, c.maxDb);
        EXPECT_NEAR (level, c.level, 1.0e-4f) << c.x << " in " << c.minDb << ".." << c.maxDb;
    }
}

struct FollowerFixture : public ModulatorFixture<EnvFollMod>
{
    void SetUp() override
    {
        mod->attackParam.setCurrentRange (0.01f, 6000.0f); // reach the jump at 0.01 ms
        // Times of 1 ms and less at 48 kHz let the follower settle well within one 512-sample
        // block.
        mod->attackParam.setUnnormalisedValue (0.1f);
        mod->releaseParam.setUnnormalisedValue (1.0f);
        mod->holdParam.setUnnormalisedValue (0.1f);
    }
};

TEST_F (FollowerFixture, HoldKeepsAFallingLevelForItsLength)
{
    mod->holdParam.setUnnormalisedValue (100.0f);
    mod->attackParam.setUnnormalisedValue (0.01f);
    mod->releaseParam.setUnnormalisedValue (1.0f);

    // Brings the follower up to 1, so that the fall below starts from a known level.
    runBlocks (*mod, *state, 2048, 512, 1.0f);
    EXPECT_FLOAT_EQ (state->getLastOutput(), 1.0f);

    const auto falling = runBlocks (*mod, *state, 9600, 480, 0.0f);
    EXPECT_FLOAT_EQ (falling[4799], 1.0f) << "held for 4800 samples";
    // 480 samples past the hold are 10 ms, ten time constants of the 1 ms release, so almost
    // nothing is left.
    EXPECT_LT (falling[4800 + 480], 0.01f) << "then the 1 ms release";
}

TEST_F (FollowerFixture, AttackAtTheShortestTimeJumpsOnTheSameSample)
{
    // Times of 0.01 ms and below give a coefficient of exactly 1, meaning the output takes the
    // input's value in a single sample.
    EXPECT_EQ (EnvFollMod::coefficientFor (0.01f, 48000.0), 1.0f);
    EXPECT_EQ (EnvFollMod::coefficientFor (0.0f, 48000.0), 1.0f);
    EXPECT_LT (EnvFollMod::coefficientFor (0.02f, 48000.0), 1.0f);

    mod->attackParam.setUnnormalisedValue (0.01f);
    // Confirms that the range widened in SetUp lets 0.01 ms through; a limited value would make
    // the jump below fail for the wrong reason.
    ASSERT_NEAR (mod->attackParam.getModulatedValue(), 0.01f, 1.0e-6f);
    state->input.clear();

    for (int i = 0; i < 64; ++i)
        state->input.add (i < 10 ? 0.0f : 1.0f);

    state->blockLength = 64;
    mod->process (state);
    EXPECT_EQ (state->output[9], 0.0f);
    EXPECT_EQ (state->output[10], 1.0f) << "per-sample input when the state carries it";

    mod->attackParam.setUnnormalisedValue (10.0f);
    // Samples left in input would take the place of the constant level that the next runs rely on.
    state->input.clear();
    runBlocks (*mod, *state, 48000, 512, 0.0f); // settle at 0
    const auto rising = runBlocks (*mod, *state, 480, 480, 1.0f);
    // The attack is 10 ms and so are 480 samples, which gives 1 - 1/e, about 0.632.
    EXPECT_NEAR (rising[479], 1.0f - std::exp (-1.0f), 0.01f) << "one time constant after 10 ms";
}

TEST_F (FollowerFixture, ZeroWidthWindowAndBadInputNeverLeaveNaN)
{
    // Equal ends would make the mapping divide by zero.
    mod->envMin = -20.0f;
    mod->envMax = -20.0f;
    const float inputs[] = { 0.5f, 0.01f, std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0e30f };

    for (const auto x : inputs)
    {
        const auto out = runBlocks (*mod, *state, 512, 512, x);

        for (const auto v : out)
            ASSERT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << x;
    }

    EXPECT_TRUE (std::isfinite (state->value));

    state->value = std::numeric_limits<float>::quiet_NaN(); // a poisoned state recovers
    runBlocks (*mod, *state, 512, 512, 1.0f);
    EXPECT_FLOAT_EQ (state->getLastOutput(), 1.0f);
}

TEST_F (FollowerFixture, LoadOrdersTheWindowAndSavesIt)
{
    juce::ValueTree tree ("mod0");
    tree.setProperty ("envRange_min", 10.0f, nullptr);
    tree.setProperty ("envRange_max", 0.0f, nullptr);
    mod->loadState (tree);
    EXPECT_EQ (mod->envMin.load(), 0.0f) << "the max read later lowers the min";
    EXPECT_EQ (mod->envMax.load(), 0.0f);

    mod->envMin = -48.0f;
    mod->envMax = -6.0f;
    mod->holdParam.setUnnormalisedValue (50.0f);
    juce::ValueTree saved ("mod0");
    mod->saveState (saved);

    EnvFollMod other;
    other.loadState (saved);
    EXPECT_EQ (other.envMin.load(), -48.0f);
    EXPECT_EQ (other.envMax.load(), -6.0f);
    EXPECT_NEAR (other.holdParam.getModulatedValue(), 50.0f, 1.0e-3f);
    // The parameter has two names: the one it shows, and the child name under which it is stored.
    // Changing the latter would cut off saved states.
    EXPECT_EQ (other.attackSlopeParam.getParamName(), "slope");
    EXPECT_TRUE (saved.getChildWithName (other.attackSlopeParam.getChildName()).isValid()) << "stored under the created name";
    EXPECT_EQ (other.attackSlopeParam.getChildName().toString(), "AttackSlope");
}

TEST_F (FollowerFixture, ZeroSampleRateLeavesTheOutput)
{
    transport.shared->deviceSetup.sampleRate = 0.0;
    state->output.add (0.25f);
    state->blockLength = 64;
    mod->process (state);
    // With no sample rate, process must return before it resizes the output, so the single old
    // value remains despite the block length of 64.
    EXPECT_EQ (state->output.size(), 1);
}
} // namespace

} // namespace env_foll_mod_tests
