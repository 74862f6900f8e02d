#include "ModulatorTestSupport.h"
#include "modulation/ADSRMod.h"
#include "modulation/EnvFollMod.h"

#include <gtest/gtest.h>

namespace display_feed_tests
{
namespace
{
using namespace modulator_testing;

// Editors read what a block leaves behind from atomics, never from a state the audio
// thread may be filling: each kind publishes them at the end of a displayed block.
TEST (ModulatorDisplayFeed, TheFollowerPublishesItsInputOutputAndMappedLevelForTheDisplayedStateOnly)
{
    ScopedTransport transport;
    juce::ReferenceCountedObjectPtr<EnvFollMod> follower (new EnvFollMod());
    follower->envMin = -40.0f;
    follower->envMax = 0.0f;
    auto shown = registeredState (*follower);
    auto hidden = registeredState (*follower);
    hidden->feedsDisplay = false;

    processBlocks (*follower, *shown, 20, 480, 0.1f);
    EXPECT_FLOAT_EQ (follower->lastInputLevel.load(), 0.1f);
    EXPECT_FLOAT_EQ (follower->lastOutput.load(), shown->value);
    EXPECT_NEAR (follower->lastMappedInput.load(), 0.5f, 1.0e-4f); // -20 dB in -40..0
    EXPECT_GT (follower->lastOutput.load(), 0.4f);

    processBlocks (*follower, *hidden, 20, 480, 1.0f);
    EXPECT_FLOAT_EQ (follower->lastInputLevel.load(), 0.1f);
    EXPECT_NEAR (follower->lastMappedInput.load(), 0.5f, 1.0e-4f);

    // A level that is not a number reaches the display as 0.
    processBlocks (*follower, *shown, 1, 480, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (follower->lastInputLevel.load(), 0.0f);
}

TEST (ModulatorDisplayFeed, TheEnvelopePublishesItsStageAndTimeInStage)
{
    ScopedTransport transport (48000.0);
    juce::ReferenceCountedObjectPtr<ADSRMod> envelope (new ADSRMod());
    envelope->attackParam.setUnnormalisedValue (10.0f);
    envelope->decayParam.setUnnormalisedValue (20.0f);
    envelope->setSampleRate (48000);
    envelope->triggerLevel = 0.5f;
    auto state = registeredState (*envelope);

    struct Step
    {
        float level;
        int blocks, stage;
    };

    // 480 samples are 10 ms: attack (10 ms), decay (20 ms), sustain, release.
    const Step steps[] = { { 0.0f, 1, 0 }, { 0.9f, 1, 1 }, { 0.9f, 2, 2 }, { 0.9f, 4, 3 }, { 0.1f, 1, 4 } };

    for (const auto& s : steps)
    {
        processBlocks (*envelope, *state, s.blocks, 240, s.level);
        EXPECT_EQ (envelope->lastStage.load(), state->stage) << s.level;
        EXPECT_EQ (envelope->lastStage.load(), s.stage) << s.level;
        EXPECT_FLOAT_EQ (envelope->lastStageTime.load(), state->stageTime) << s.level;
    }
}
} // namespace

} // namespace display_feed_tests
