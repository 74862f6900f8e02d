/*
 * Drives an ADSR envelope in two ways and checks its levels against values worked out by hand. As
 * a modulator it gets an input level per block through process, which starts or releases it around
 * a trigger level; as a plain envelope it is started, released and advanced by direct calls. The
 * fixture's times at 48000 Hz make the attack 480 samples, the decay 960 and the release 1440, and
 * the expected indices and levels follow from these. Other tests cover slopes, tempo-based times,
 * stepping within a block, buffers and saved state.
 */
#include "ModulatorTestSupport.h"
#include "modulation/ADSRMod.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

namespace adsr_mod_tests
{
namespace
{
using namespace modulator_testing;

/** An ADSR with 10 ms attack, 20 ms decay, 50 % sustain, 30 ms release, straight slopes. */
struct AdsrFixture : public ModulatorFixture<ADSRMod>
{
    void SetUp() override
    {
        mod->attackParam.setUnnormalisedValue (10.0f);
        mod->decayParam.setUnnormalisedValue (20.0f);
        mod->releaseParam.setUnnormalisedValue (30.0f);
        mod->sustainParam.setUnnormalisedValue (50.0f);
        mod->setSampleRate (48000);
    }

    /** Index of the first sample at which the predicate holds, -1 when none. */
    template <typename Pred>
    static int firstWhere (const std::vector<float>& v, Pred pred)
    {
        for (size_t i = 0; i < v.size(); ++i)
            if (pred (v[i]))
                return (int) i;

        // With no match the callers' index checks fail rather than pass by accident: 480 + -1
        // gives 479, far from the 1439 expected for the decay.
        return -1;
    }
};

TEST_F (AdsrFixture, StartsAboveAndReleasesBelowTheTriggerLevel)
{
    struct Step
    {
        float level;
        // The numbers used in these tests are 0 idle, 1 attack, 2 decay, 3 sustain and 4 release.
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

    // The steps share one state, so their order matters. The block at 0.6 ends 6.67 ms into the
    // attack; the next ends at 13.33 ms, past the 10 ms attack and so in the decay. At 0.4 the
    // release starts, and after two blocks it has used 13.33 of its 30 ms, so it is still active
    // when 0.7 starts a new attack.
    for (const auto& s : steps)
    {
        state->blockLength = 480 * 2 / 3; // 6.67 ms
        state->inputLevel = s.level;
        mod->process (state);
        EXPECT_EQ (state->stage, s.stage) << s.level;
        EXPECT_EQ (state->active, s.active) << s.level;
        EXPECT_FLOAT_EQ (mod->lastInputLevel.load(), s.level);
    }

    EXPECT_LT (state->output[0], 0.01f) << "a start from release begins at 0";
}

TEST_F (AdsrFixture, StageLengthsInSamples)
{
    // Straight slopes: attack 480 samples to 1, decay 960 samples to 0.5.
    auto held = runBlocks (*mod, *state, 4800, 64, 1.0f);
    // Output index n holds the level after n + 1 samples, so the peak of a 480-sample attack is at
    // 479. Likewise index 239 is 240 / 480 = 0.5, and index 959 is half way through the decay: 1 -
    // 0.5 * 480 / 960 = 0.75.
    EXPECT_NEAR (firstWhere (held, [] (float v)
                             { return v >= 0.9999f; }),
                 479,
                 1);
    EXPECT_NEAR (held[239], 0.5f, 2.0e-3f) << "straight attack";
    EXPECT_NEAR (held[479 + 480], 0.75f, 2.0e-3f) << "straight decay";
    // The attack also passes through levels up to 0.5, so the search for the end of the decay has
    // to begin after the peak; 480 is added back to the index found.
    const std::vector<float> afterPeak (held.begin() + 480, held.end());
    EXPECT_NEAR (480 + firstWhere (afterPeak, [] (float v)
                                   { return v <= 0.5f; }),
                 479 + 960,
                 1);
    EXPECT_FLOAT_EQ (held.back(), 0.5f);
    EXPECT_EQ (state->stage, 3);

    const auto released = runBlocks (*mod, *state, 4800, 64, 0.0f);
    // The release falls from the sustain level, not from 1: after 720 of 1440 samples, half of 0.5
    // is left.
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
    mod->process (state);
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
        { &mod->attackSlopeParam, 1, 0.5f, 0.5f },
        { &mod->attackSlopeParam, 1, 1.0f, 0.25f },
        { &mod->attackSlopeParam, 1, 0.0f, 0.75f },
        { &mod->decaySlopeParam, 2, 0.5f, 0.75f },
        { &mod->decaySlopeParam, 2, 0.0f, 0.875f },
        { &mod->decaySlopeParam, 2, 1.0f, 0.625f },
        { &mod->releaseSlopeParam, 4, 0.5f, 0.5f },
        { &mod->releaseSlopeParam, 4, 0.0f, 0.75f },
        { &mod->releaseSlopeParam, 4, 1.0f, 0.25f },
    };

    // A slope of 0.5 is a straight line. Half way through a stage, 0 leaves the level at three
    // quarters of the stage's span and 1 at one quarter. The decay spans 0.5 to 1, so slope 0
    // gives 0.5 + 0.5 * 0.75 = 0.875 and slope 1 gives 0.625. stageTime is in milliseconds, half
    // of 10, 20 or 30.
    for (const auto& c : table)
    {
        c.slope->setValueInternal (c.normalised);
        AutoMod::ModState s;
        s.stage = c.stage;
        s.releaseLevel = 1.0f;
        s.stageTime = c.stage == 1 ? 5.0f : (c.stage == 2 ? 10.0f : 15.0f);
        EXPECT_NEAR (mod->stageLevel (s), c.expected, 1.0e-5f) << c.stage << " " << c.normalised;
        c.slope->setValueInternal (0.5f);
    }

    // A level of 0 doesn't end the envelope by itself: while the input stays high it remains
    // active in its sustain.
    mod->sustainParam.setUnnormalisedValue (0.0f);
    const auto out = runBlocks (*mod, *state, 9600, 512, 1.0f);
    EXPECT_EQ (out.back(), 0.0f) << "sustain 0 % decays to 0 and holds";
    EXPECT_TRUE (state->active);
}

TEST_F (AdsrFixture, TimesInMeasuresFollowTheTempo)
{
    mod->attackParam.setRangeForMode (ParameterValueObject::beatModeIndex, { 1.0f / 64.0f, 4.0f }, 0, false);
    mod->attackParam.setBeatQuantisation (3);
    ASSERT_EQ (mod->attackParam.getUnits(), "meas");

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

    // The time is measures * beats per measure * 60000 / bpm. Three beats at 120 bpm make 1500 ms,
    // and a quarter of that is 375. A tempo of 0 gives the same result as 120 bpm, and 0 beats the
    // same as 4. Four measures at 60 bpm would be 16000 ms, which is held to 10000.
    for (const auto& c : table)
    {
        transport.set (c.bpm, c.beats, 0.0);
        mod->attackParam.setUnnormalisedValue (c.measures);
        mod->updateTimes();
        EXPECT_FLOAT_EQ (mod->attackMs.load(), c.ms) << c.bpm << " " << c.beats << " " << c.measures;
    }

    mod->decayParam.setRangeForMode (ParameterValueObject::pitchModeIndex, { -24.0f, 24.0f }, 0, false);
    mod->decayParam.setPitchQuantisation (2741);
    const float before = mod->decayMs.load();
    mod->updateTimes();
    EXPECT_EQ (mod->decayMs.load(), before) << "a unit without a time leaves the stage as it was";
}

TEST_F (AdsrFixture, RetriggerPaths)
{
    // Envelope side: a start without restart picks up at the current level.
    mod->startEnvelope (true);
    EXPECT_LT (mod->advance (1), 0.01f);
    EXPECT_NEAR (mod->advance (48000), 0.5f, 1.0e-6f) << "several stages pass in one call";

    mod->releaseEnvelope (true);
    const float level = mod->advance (480); // 10 ms into a 30 ms release from 0.5
    EXPECT_NEAR (level, 0.5f * 2.0f / 3.0f, 1.0e-3f);

    mod->startEnvelope (false);
    // Advancing by 0 reads the level without moving the envelope.
    EXPECT_NEAR (mod->advance (0), level, 1.0e-3f) << "continues from the level it had";
    EXPECT_GT (mod->advance (24), level);
    EXPECT_TRUE (mod->isActive());

    mod->startEnvelope (true);
    EXPECT_LT (mod->advance (1), 0.01f) << "a restart begins at 0";

    mod->releaseEnvelope (false);
    EXPECT_FALSE (mod->isActive());
    EXPECT_EQ (mod->advance (100), 0.0f);

    mod->startEnvelope (true);
    mod->advance (48000);
    mod->releaseEnvelope (true);
    EXPECT_EQ (mod->advance (48000), 0.0f);
    EXPECT_FALSE (mod->isActive()) << "a finished release goes idle";

    // Modulator side: a rise while releasing starts a new attack from 0.
    runBlocks (*mod, *state, 4800, 64, 1.0f);
    // 320 samples are less than the 1440 of the release, so the envelope is still sounding at
    // about 0.39 when the input rises. The first sample is nevertheless 1 / 480, unlike
    // startEnvelope (false), which goes on from the current level.
    runBlocks (*mod, *state, 320, 64, 0.0f);
    ASSERT_EQ (state->stage, 4);
    const auto restarted = runBlocks (*mod, *state, 64, 64, 1.0f);
    EXPECT_NEAR (restarted[0], 1.0f / 480.0f, 1.0e-4f);
}

// An effect that steps the envelope sample by sample within its block, a run of samples
// at a time, must hear what advance (1) per sample gives, to the bit, through every stage
// and each kind of start and release, and leave the same stage shown when the block ends.
TEST_F (AdsrFixture, StepsThroughABlockMatchAdvancingOneSampleAtATime)
{
    enum class Event { restart, resume, release, cut };
    // Positions must ascend, as the loop below takes them in order. The release at 2600 has run
    // out by 4600, while the cut at 4700 falls inside an attack. The last start leaves 800
    // samples, more than the attack's 480 but less than the 1440 of attack and decay, so the block
    // ends part way through the decay.
    const std::vector<std::pair<int, Event>> events { { 0, Event::restart },  { 1500, Event::release }, { 2000, Event::resume },
                                                      { 2600, Event::release }, { 4600, Event::restart }, { 4700, Event::cut },
                                                      { 4800, Event::resume } };
    constexpr int length = 5600;

    // Runs end at the next event or after longestRun samples.
    auto run = [&] (int longestRun, auto&& step)
    {
        // Puts the envelope back to idle, so that each run starts from the same place.
        mod->releaseEnvelope (false);
        std::vector<float> levels ((size_t) length);
        size_t next = 0;

        for (int i = 0; i < length;)
        {
            for (; next < events.size() && events[next].first == i; ++next)
            {
                const auto e = events[next].second;

                if (e == Event::restart || e == Event::resume)
                    mod->startEnvelope (e == Event::restart);
                else
                    mod->releaseEnvelope (e == Event::release);
            }

            // Runs are cut short at the next event, so i lands exactly on each position and none
            // is missed. With a longest run of 37, forty runs reach 1480 and the next takes 20
            // samples, up to the release at 1500.
            const int nextEvent = next < events.size() ? events[next].first : length;
            const int count = juce::jmin (longestRun, nextEvent - i);
            step (levels.data() + i, count);
            i += count;
        }

        return levels;
    };

    const auto single = run (1, [&] (float* out, int) { *out = mod->advance (1); });
    const int singleStage = mod->lastStage.load();
    const float singleTime = mod->lastStageTime.load();

    for (const int longestRun : { 1, 37, 64, length })
    {
        SCOPED_TRACE (longestRun);
        // Values the envelope doesn't reach, so figures left by the earlier run can't satisfy the
        // checks below. The steps object is gone by the time they are read, as its scope ends
        // first.
        mod->lastStage = -1;
        mod->lastStageTime = -1.0f;
        std::vector<float> stepped;
        {
            ADSRMod::SampleSteps steps (*mod);
            stepped = run (longestRun, [&] (float* out, int count) { steps.next (out, count); });
        }

        ASSERT_EQ (stepped.size(), single.size());

        // Comparing bits is stricter than comparing floats, which would accept 0.0 for -0.0.
        for (size_t i = 0; i < single.size(); ++i)
            ASSERT_EQ (std::bit_cast<uint32_t> (stepped[i]), std::bit_cast<uint32_t> (single[i])) << i;

        EXPECT_EQ (mod->lastStage.load(), singleStage);
        EXPECT_EQ (mod->lastStageTime.load(), singleTime);
    }
}

TEST_F (AdsrFixture, ApplyToBufferTouchesOnlyTheChannelsThereAre)
{
    juce::AudioBuffer<float> stereo (2, 256);
    stereo.clear();
    // Writing a sample drops the buffer's cleared flag, so the flag seen below must have been set
    // by applyToBuffer.
    stereo.setSample (0, 10, 1.0f);
    mod->applyToBuffer (stereo);
    EXPECT_TRUE (stereo.hasBeenCleared()) << "an idle, silent envelope clears the buffer";
    EXPECT_EQ (stereo.getSample (0, 10), 0.0f);

    mod->startEnvelope (true);
    juce::AudioBuffer<float> mono (1, 480);

    for (int i = 0; i < 480; ++i)
        mono.setSample (0, i, 1.0f);

    mod->applyToBuffer (mono); // a mono caller: channel 0 only
    EXPECT_NEAR (mono.getSample (0, 239), 0.5f, 3.0e-3f);
    EXPECT_NEAR (mono.getSample (0, 479), 1.0f, 1.0e-5f);

    juce::AudioBuffer<float> pair (2, 64);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            pair.setSample (ch, i, 1.0f);

    // The mono buffer used up the whole attack, so this one meets the falling decay. Equal
    // channels show that both get the same level at each sample; advancing once per channel would
    // make them differ.
    mod->applyToBuffer (pair);

    for (int i = 0; i < 64; i += 9)
        EXPECT_EQ (pair.getSample (0, i), pair.getSample (1, i));
}

TEST_F (AdsrFixture, LoadTurnsDecibelSustainIntoPercentAndKeepsTheTrigger)
{
    juce::ValueTree saved ("mod0");
    mod->triggerLevel = 0.3f;
    mod->attackParam.setUnnormalisedValue (250.0f);
    mod->saveState (saved);
    EXPECT_FLOAT_EQ ((float) saved.getProperty ("triggerLevel"), 0.3f);

    auto sustain = saved.getChildWithName ("Sustain");
    ASSERT_TRUE (sustain.isValid());
    // Only the unit is changed, to make the saved tree look like one with a decibel sustain.
    // Loading has to bring back both the percent unit and its 0 to 100 range.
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

} // namespace adsr_mod_tests
