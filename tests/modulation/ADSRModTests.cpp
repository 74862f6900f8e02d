#include "ModulatorTestSupport.h"
#include "modulation/ADSRMod.h"

#include <gtest/gtest.h>

namespace
{
using namespace modulator_testing;

/** An ADSR with 10 ms attack, 20 ms decay, 50 % sustain, 30 ms release, straight slopes. */
struct AdsrFixture : public ::testing::Test
{
    void SetUp() override
    {
        adsr = new ADSRMod();
        state = registeredState (*adsr);
        adsr->attackParam.setUnnormalisedValue (10.0f);
        adsr->decayParam.setUnnormalisedValue (20.0f);
        adsr->releaseParam.setUnnormalisedValue (30.0f);
        adsr->sustainParam.setUnnormalisedValue (50.0f);
        adsr->setSampleRate (48000);
    }

    /** Index of the first sample at which the predicate holds, -1 when none. */
    template <typename Pred>
    static int firstWhere (const std::vector<float>& v, Pred pred)
    {
        for (size_t i = 0; i < v.size(); ++i)
            if (pred (v[i]))
                return (int) i;

        return -1;
    }

    ScopedTransport transport;
    juce::ReferenceCountedObjectPtr<ADSRMod> adsr;
    AutoMod::ModState::Ptr state;
};

TEST_F (AdsrFixture, StartsAboveAndReleasesBelowTheTriggerLevel)
{
    struct Step
    {
        float level;
        int stage;
        bool active;
    };

    // Trigger level 0.5: exactly 0.5 neither starts nor releases.
    const Step steps[] = {
        { 0.4f, 0, false },
        { 0.5f, 0, false },
        { 0.6f, 1, true },
        { 0.5f, 2, true },
        { 0.4f, 4, true },
        { 0.45f, 4, true },
        { 0.7f, 1, true },
    };

    for (const auto& s : steps)
    {
        state->blockLength = 480 * 2 / 3; // 6.67 ms
        state->inputLevel = s.level;
        adsr->process (state);
        EXPECT_EQ (state->stage, s.stage) << s.level;
        EXPECT_EQ (state->active, s.active) << s.level;
        EXPECT_FLOAT_EQ (adsr->lastInputLevel.load(), s.level);
    }

    EXPECT_LT (state->output[0], 0.01f) << "a start from release begins at 0";
}

TEST_F (AdsrFixture, StageLengthsInSamples)
{
    // Straight slopes: attack 480 samples to 1, decay 960 samples to 0.5.
    auto held = runBlocks (*adsr, *state, 4800, 64, 1.0f);
    EXPECT_NEAR (firstWhere (held, [] (float v)
                             { return v >= 0.9999f; }),
                 479,
                 1);
    EXPECT_NEAR (held[239], 0.5f, 2.0e-3f) << "straight attack";
    EXPECT_NEAR (held[479 + 480], 0.75f, 2.0e-3f) << "straight decay";
    const std::vector<float> afterPeak (held.begin() + 480, held.end());
    EXPECT_NEAR (480 + firstWhere (afterPeak, [] (float v)
                                   { return v <= 0.5f; }),
                 479 + 960,
                 1);
    EXPECT_FLOAT_EQ (held.back(), 0.5f);
    EXPECT_EQ (state->stage, 3);

    const auto released = runBlocks (*adsr, *state, 4800, 64, 0.0f);
    EXPECT_NEAR (released[719], 0.25f, 2.0e-3f) << "straight release";
    EXPECT_NEAR (firstWhere (released, [] (float v)
                             { return v == 0.0f; }),
                 1439,
                 1);
    EXPECT_FALSE (state->active);
    EXPECT_EQ (state->stage, 0);

    const int before = state->output.size();
    state->blockLength = 64;
    state->inputLevel = 0.0f;
    adsr->process (state);
    EXPECT_EQ (state->output.size(), before) << "an idle envelope leaves its output as it was";
    EXPECT_EQ (state->getLastOutput(), 0.0f);
}

TEST_F (AdsrFixture, SlopesBendEachStage)
{
    struct Case
    {
        MidiParam* slope;
        int stage;
        float normalised;
        float expected;
    };
    // Half way through each stage with sustain 50 % and release from 1.
    const Case table[] = {
        { &adsr->attackSlopeParam, 1, 0.5f, 0.5f },
        { &adsr->attackSlopeParam, 1, 1.0f, 0.25f },
        { &adsr->attackSlopeParam, 1, 0.0f, 0.75f },
        { &adsr->decaySlopeParam, 2, 0.5f, 0.75f },
        { &adsr->decaySlopeParam, 2, 0.0f, 0.875f },
        { &adsr->decaySlopeParam, 2, 1.0f, 0.625f },
        { &adsr->releaseSlopeParam, 4, 0.5f, 0.5f },
        { &adsr->releaseSlopeParam, 4, 0.0f, 0.75f },
        { &adsr->releaseSlopeParam, 4, 1.0f, 0.25f },
    };

    for (const auto& c : table)
    {
        c.slope->setValueInternal (c.normalised);
        AutoMod::ModState s;
        s.stage = c.stage;
        s.releaseLevel = 1.0f;
        s.stageTime = c.stage == 1 ? 5.0f : (c.stage == 2 ? 10.0f : 15.0f);
        EXPECT_NEAR (adsr->stageLevel (s), c.expected, 1.0e-5f) << c.stage << " " << c.normalised;
        c.slope->setValueInternal (0.5f);
    }

    adsr->sustainParam.setUnnormalisedValue (0.0f);
    const auto out = runBlocks (*adsr, *state, 9600, 512, 1.0f);
    EXPECT_EQ (out.back(), 0.0f) << "sustain 0 % decays to 0 and holds";
    EXPECT_TRUE (state->active);
}

TEST_F (AdsrFixture, TimesInMeasuresFollowTheTempo)
{
    adsr->attackParam.setRangeForMode (ParameterValueObject::beatModeIndex, { 1.0f / 64.0f, 4.0f }, 0, false);
    adsr->attackParam.setBeatQuantisation (3);
    ASSERT_EQ (adsr->attackParam.getUnits(), "meas");

    const struct
    {
        double bpm;
        int beats;
        float measures;
        float ms;
    } table[] = {
        { 120.0, 4, 1.0f, 2000.0f },
        { 0.0, 4, 1.0f, 2000.0f },
        { 60.0, 4, 1.0f, 4000.0f },
        { 120.0, 0, 0.5f, 1000.0f },
        { 60.0, 4, 4.0f, 10000.0f } /* clamped */,
        { 120.0, 3, 0.25f, 375.0f },
    };

    for (const auto& c : table)
    {
        transport.set (c.bpm, c.beats, 0.0);
        adsr->attackParam.setUnnormalisedValue (c.measures);
        adsr->updateTimes();
        EXPECT_FLOAT_EQ (adsr->attackMs.load(), c.ms) << c.bpm << " " << c.beats << " " << c.measures;
    }

    adsr->decayParam.setRangeForMode (ParameterValueObject::pitchModeIndex, { -24.0f, 24.0f }, 0, false);
    adsr->decayParam.setPitchQuantisation (2741);
    const float before = adsr->decayMs.load();
    adsr->updateTimes();
    EXPECT_EQ (adsr->decayMs.load(), before) << "a unit without a time leaves the stage as it was";
}

TEST_F (AdsrFixture, RetriggerPaths)
{
    // Envelope side: a start without restart picks up at the current level.
    adsr->startEnvelope (true);
    EXPECT_LT (adsr->advance (1), 0.01f);
    EXPECT_NEAR (adsr->advance (48000), 0.5f, 1.0e-6f) << "several stages pass in one call";

    adsr->releaseEnvelope (true);
    const float level = adsr->advance (480); // 10 ms into a 30 ms release from 0.5
    EXPECT_NEAR (level, 0.5f * 2.0f / 3.0f, 1.0e-3f);

    adsr->startEnvelope (false);
    EXPECT_NEAR (adsr->advance (0), level, 1.0e-3f) << "continues from the level it had";
    EXPECT_GT (adsr->advance (24), level);
    EXPECT_TRUE (adsr->isActive());

    adsr->startEnvelope (true);
    EXPECT_LT (adsr->advance (1), 0.01f) << "a restart begins at 0";

    adsr->releaseEnvelope (false);
    EXPECT_FALSE (adsr->isActive());
    EXPECT_EQ (adsr->advance (100), 0.0f);

    adsr->startEnvelope (true);
    adsr->advance (48000);
    adsr->releaseEnvelope (true);
    EXPECT_EQ (adsr->advance (48000), 0.0f);
    EXPECT_FALSE (adsr->isActive()) << "a finished release goes idle";

    // Modulator side: a rise while releasing starts a new attack from 0.
    runBlocks (*adsr, *state, 4800, 64, 1.0f);
    runBlocks (*adsr, *state, 320, 64, 0.0f);
    ASSERT_EQ (state->stage, 4);
    const auto restarted = runBlocks (*adsr, *state, 64, 64, 1.0f);
    EXPECT_NEAR (restarted[0], 1.0f / 480.0f, 1.0e-4f);
}

TEST_F (AdsrFixture, ApplyToBufferTouchesOnlyTheChannelsThereAre)
{
    juce::AudioBuffer<float> stereo (2, 256);
    stereo.clear();
    stereo.setSample (0, 10, 1.0f);
    adsr->applyToBuffer (stereo);
    EXPECT_TRUE (stereo.hasBeenCleared()) << "an idle, silent envelope clears the buffer";
    EXPECT_EQ (stereo.getSample (0, 10), 0.0f);

    adsr->startEnvelope (true);
    juce::AudioBuffer<float> mono (1, 480);

    for (int i = 0; i < 480; ++i)
        mono.setSample (0, i, 1.0f);

    adsr->applyToBuffer (mono); // a mono caller: channel 0 only
    EXPECT_NEAR (mono.getSample (0, 239), 0.5f, 3.0e-3f);
    EXPECT_NEAR (mono.getSample (0, 479), 1.0f, 1.0e-5f);

    juce::AudioBuffer<float> pair (2, 64);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            pair.setSample (ch, i, 1.0f);

    adsr->applyToBuffer (pair);

    for (int i = 0; i < 64; i += 9)
        EXPECT_EQ (pair.getSample (0, i), pair.getSample (1, i));
}

TEST_F (AdsrFixture, LoadTurnsDecibelSustainIntoPercentAndKeepsTheTrigger)
{
    juce::ValueTree saved ("mod0");
    adsr->triggerLevel = 0.3f;
    adsr->attackParam.setUnnormalisedValue (250.0f);
    adsr->saveState (saved);
    EXPECT_FLOAT_EQ ((float) saved.getProperty ("triggerLevel"), 0.3f);

    auto sustain = saved.getChildWithName ("Sustain");
    ASSERT_TRUE (sustain.isValid());
    sustain.setProperty ("units", "dB", nullptr);
    saved.removeProperty ("triggerLevel", nullptr);

    ADSRMod loaded;
    loaded.triggerLevel = 0.8f;
    loaded.loadState (saved);
    EXPECT_EQ (loaded.sustainParam.getUnits(), "%");
    EXPECT_EQ (loaded.sustainParam.getCurrentRange().start, 0.0f);
    EXPECT_EQ (loaded.sustainParam.getCurrentRange().end, 100.0f);
    EXPECT_FLOAT_EQ (loaded.triggerLevel.load(), 0.8f) << "absent: kept";
    EXPECT_NEAR (loaded.attackMs.load(), 250.0f, 0.1f);
}
} // namespace
