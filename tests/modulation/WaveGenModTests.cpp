/*
 * Runs an LFO modulator through whole audio blocks and compares its output with sine formulas, a
 * second modulator or the picture its generator draws. The fixture tests share one route: set
 * parameters, process blocks into a state, then read the state's output or the collected samples.
 * Rendered wavetables come from one process-wide manager and arrive late, so tests that depend on
 * a certain table wait for it first. The later tests leave the modulator out and call the
 * generator's shape, level and frame functions, or load its tables with updateWavetable and read
 * single samples.
 */
#include "ModulatorTestSupport.h"
#include "modulation/WaveGenMod.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>
#include <thread>

namespace wave_gen_mod_tests
{
namespace
{
using namespace modulator_testing;
constexpr float twoPi = juce::MathConstants<float>::twoPi;

/** Waits until the process-wide manager holds the algorithm's table. */
bool waitForTable (int algorithm)
{
    // Requests the table and then pumps the message loop rather than sleeping. The result tells
    // whether the table came in time, and callers assert on it so that a late table ends the test
    // instead of giving misleading samples.
    auto manager = WavetableManager::getInstance();
    manager->requestTable (algorithm);
    return testing_support::runMessageLoopUntil ([&]
                                                 { return manager->hasTable (algorithm); },
                                                 30000); // generous: sanitizer builds render far slower
}

// Needs at least one sample, because the end iterator of an empty vector must not be dereferenced;
// the same holds for maxOf.
float minOf (const std::vector<float>& v) { return *std::min_element (v.begin(), v.end()); }
float maxOf (const std::vector<float>& v) { return *std::max_element (v.begin(), v.end()); }

/** Samples between the first two upward zero crossings of a bipolar signal. */
double periodInSamples (const std::vector<float>& v)
{
    std::vector<double> crossings;

    // A crossing needs a strictly negative sample followed by one at or above zero, so a signal
    // that starts at exactly 0 does not count its first sample. The place between the two is
    // interpolated: -0.1 at index 9 and 0.3 at index 10 give 9 + 0.1 / 0.4 = 9.25. The divisor
    // cannot be zero, as the two samples differ in sign.
    for (size_t i = 1; i < v.size() && crossings.size() < 2; ++i)
        if (v[i - 1] < 0.0f && v[i] >= 0.0f)
            crossings.push_back ((double) (i - 1) + (double) (-v[i - 1] / (v[i] - v[i - 1])));

    // Fewer than two crossings give 0, which is far from the periods the tests expect and so fails
    // them.
    return crossings.size() == 2 ? crossings[1] - crossings[0] : 0.0;
}

struct LfoFixture : public ModulatorFixture<WaveGenMod>
{
    void SetUp() override
    {
        // Full Amp gives the tests simple numbers to expect: a bipolar swing of -0.5 to 0.5, or 0
        // to 1 when unipolar.
        mod->ampParam.setUnnormalisedValue (100.0f);
    }
};

//==============================================================================
TEST_F (LfoFixture, FullAmpSpansHalfBipolarAndWholeUnipolar)
{
    // The run has to cover a whole cycle, or the lowest and highest samples would not be the true
    // extremes.
    const auto bipolar = runBlocks (*mod, *state, 48000);
    EXPECT_NEAR (minOf (bipolar), -0.5f, 1.0e-3f);
    EXPECT_NEAR (maxOf (bipolar), 0.5f, 1.0e-3f);

    // Value 0 selects the unipolar range, which moves the same swing of 1.0 up so that it starts
    // at zero.
    mod->rangeParam.setValueInternal (0.0f);
    const auto unipolar = runBlocks (*mod, *state, 48000);
    EXPECT_NEAR (minOf (unipolar), 0.0f, 1.0e-3f);
    EXPECT_NEAR (maxOf (unipolar), 1.0f, 1.0e-3f);

    // Half the Amp brings the unipolar top from 1.0 down to 0.5.
    mod->ampParam.setUnnormalisedValue (50.0f);
    const auto half = runBlocks (*mod, *state, 48000);
    EXPECT_NEAR (maxOf (half), 0.5f, 1.0e-3f);
}

TEST_F (LfoFixture, FrequencyInMeasuresFollowsTheTransport)
{
    struct Case
    {
        double bpm;
        int beatsPerBar;
        float measures;
        // Expected rate: bpm / 60 / beats per bar / measures. For 90 bpm, 4 beats and a quarter
        // measure that is 1.5 / 4 / 0.25 = 1.5 Hz.
        double hz;
    };
    const Case table[] = {
        { 120.0, 4, 1.0f, 0.5 },
        { 120.0, 3, 1.0f, 2.0 / 3.0 },
        { 0.0, 4, 1.0f, 0.5 }, // no tempo counts as 120
        { 120.0, 0, 0.5f, 1.0 }, // no beats per bar counts as 4
        { 90.0, 4, 0.25f, 1.5 },
    };

    // Index 3 makes the parameter count in measures. The assertion on the unit stops the test if
    // that changes, since the values below would then mean something else.
    mod->freqParam.setBeatQuantisation (3);
    ASSERT_EQ (mod->freqParam.getUnits(), "meas");

    for (const auto& c : table)
    {
        transport.set (c.bpm, c.beatsPerBar, 0.0);
        mod->freqParam.setUnnormalisedValue (c.measures);
        EXPECT_NEAR (mod->getFrequencyHz(), c.hz, 1.0e-9) << c.bpm << " " << c.beatsPerBar << " " << c.measures;
    }

    transport.set (120.0, 4, 0.0);
    mod->freqParam.setUnnormalisedValue (1.0f);
    state->value = 0.0f;
    // One measure of four beats at 120 bpm lasts 2 s, or 96000 samples. The first upward crossing
    // comes within one period and the second one period later, at most 192000 samples in, so
    // 200000 are enough from any starting phase.
    EXPECT_NEAR (periodInSamples (runBlocks (*mod, *state, 200000)), 96000.0, 1.0) << "0.5 Hz at 48 kHz";

    // Back at index 0 the value is read in Hz, so 4 gives 48000 / 4 = 12000 samples per cycle.
    mod->freqParam.setBeatQuantisation (0);
    mod->freqParam.setUnnormalisedValue (4.0f);
    EXPECT_NEAR (periodInSamples (runBlocks (*mod, *state, 48000)), 12000.0, 0.5) << "4 Hz";
}

TEST_F (LfoFixture, SyncStartsEachBlockAtTheTransportPhase)
{
    mod->syncParam.setValueInternal (1.0f);
    mod->freqParam.setUnnormalisedValue (1.0f); // two beats per cycle at 120 bpm

    // Bipolar sine at Amp 100: 0.5 sin(phase).
    const struct
    {
        // The phase is ppq / 2 cycles. So 0.5 is a quarter cycle, the peak; 9.0 is 4.5 cycles,
        // which wraps to a half and a falling zero; -0.5 wraps to three quarters, the trough.
        double ppq;
        float first;
        // Only the sign counts. Zero marks a peak or trough, where the direction is not checked.
        float slope;
    } table[] = {
        { 0.0, 0.0f, 1.0f },
        { 0.5, 0.5f, 0.0f },
        { 1.0, 0.0f, -1.0f },
        { 1.5, -0.5f, 0.0f },
        { 9.0, 0.0f, -1.0f },
        { -0.5, -0.5f, 0.0f }, // pre-roll before the song start
    };

    for (const auto& row : table)
    {
        // The rows jump forwards and backwards in the song, so a block that carried on from the
        // phase of the one before would miss its expected first sample.
        transport.setPpq (row.ppq);
        state->blockLength = 256;
        mod->process (state);
        EXPECT_NEAR (state->output[0], row.first, 1.0e-3f) << row.ppq;

        if (row.slope != 0.0f)
        {
            // At 1 Hz, 200 samples are only 1.5 degrees of the cycle. Starting from a zero
            // crossing the output moves by about 0.013, small but with a clear sign.
            EXPECT_EQ (state->output[200] - state->output[0] > 0.0f, row.slope > 0.0f) << row.ppq;
        }
    }
}

TEST_F (LfoFixture, PhaseShiftsTheWaveformByHalfACycle)
{
    const auto plain = runBlocks (*mod, *state, 4800);

    // A second modulator with its own state starts from a fresh phase like the first, so the
    // samples can be compared index by index. Half a cycle later a sine has the opposite sign,
    // hence the negated comparison.
    WaveGenMod shifted;
    auto shiftedState = registeredState (shifted);
    shifted.ampParam.setUnnormalisedValue (100.0f);
    shifted.phaseParam.setUnnormalisedValue (180.0f);
    const auto flipped = runBlocks (shifted, *shiftedState, 4800);

    for (size_t i = 0; i < plain.size(); i += 97)
        EXPECT_NEAR (flipped[i], -plain[i], 1.0e-4f) << i;
}

TEST_F (LfoFixture, BlocksWithUnheardTargetsEndWhereRunningOnWouldAndTheNextHeardBlockFollowsOn)
{
    // Stretches with the targets unheard, between heard ones: every block's last value
    // (all its targets and the display read) and every sample of a heard block match an
    // LFO that ran each sample all along, at rates, block lengths, phases and skews.
    const struct
    {
        float hz;
        int block;
        float phaseDegrees, skew;
    } table[] = {
        { 1.0f, 512, 0.0f, 0.0f },
        { 7.3f, 37, 90.0f, 0.0f },
        { 0.1f, 2048, -45.0f, 60.0f },
        { 10.0f, 1, 0.0f, -30.0f },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (testing::Message() << c.hz << " Hz, blocks of " << c.block);
        // Twins with equal settings: one computes each block in full, the other is told when only
        // the last value will be read. That flag is the one difference between them.
        WaveGenMod runs, skips;
        auto runsState = registeredState (runs), skipsState = registeredState (skips);

        for (auto* m : { &runs, &skips })
        {
            m->ampParam.setUnnormalisedValue (100.0f);
            m->freqParam.setUnnormalisedValue (c.hz);
            m->phaseParam.setUnnormalisedValue (c.phaseDegrees);
            m->skewParam.setUnnormalisedValue (c.skew);
        }

        // Until the shape's table is made a stand-in sine plays; arriving between the two
        // LFOs' blocks (a loaded machine makes it late) it would part them for one block.
        ASSERT_TRUE (waitForTable (runs.generator->waveType.load()));

        int heardBlocks = 0, unheardBlocks = 0;

        // Whether a block is heard is decided at its first sample. With blocks of 2048 the one
        // starting at 14336 is still unheard, although it runs past 14400.
        for (int done = 0; done < 4 * 48000; done += c.block)
        {
            // 0.3 s unheard, then 0.1 s heard.
            const bool unheard = done % 19200 < 14400;
            skips.onlyLastValueRead = unheard;
            (unheard ? unheardBlocks : heardBlocks)++;

            for (auto* s : { runsState.get(), skipsState.get() })
                s->blockLength = c.block;

            runs.process (runsState);
            skips.process (skipsState);
            // The last value must agree in unheard blocks too, and a phase that drifted while
            // skipping would also show up in the next heard block.
            ASSERT_NEAR (skipsState->getLastOutput(), runsState->getLastOutput(), 1.0e-5f) << "at sample " << done;

            if (! unheard)
            {
                for (int i = 0; i < c.block; ++i)
                    ASSERT_NEAR (skipsState->output[i], runsState->output[i], 1.0e-5f) << "at sample " << done + i;
            }
        }

        // Guards the test itself: a row whose block length never produced one of the two kinds
        // would prove nothing.
        EXPECT_GT (heardBlocks, 0);
        EXPECT_GT (unheardBlocks, 0);
    }
}

TEST_F (LfoFixture, SkewWarpsThePhaseOnceAsThePictureShows)
{
    ASSERT_TRUE (waitForTable (0));
    mod->skewParam.setUnnormalisedValue (50.0f);
    // At 1 Hz a run of 48000 samples is exactly one cycle, so i / 48000 is the phase of sample i.
    mod->freqParam.setUnnormalisedValue (1.0f);
    const auto out = runBlocks (*mod, *state, 48000);

    // The skewed frame is sin(p + 0.5 cos p) without its mean, J1(0.5).
    const auto dc = (float) std::cyl_bessel_j (1.0, 0.5);
    // Two errors are kept so the test can tell the cases apart: the output must lie close to the
    // curve warped once and clearly away from the one warped twice.
    float onceError = 0.0f, twiceError = 0.0f;

    for (int i = 0; i < 48000; i += 7)
    {
        const float p = twoPi * (float) i / 48000.0f;
        const float once = p + 0.5f * std::cos (p);
        const float twice = once + 0.5f * std::cos (once);
        onceError = std::max (onceError, std::abs (out[(size_t) i] - 0.5f * (std::sin (once) - dc)));
        twiceError = std::max (twiceError, std::abs (out[(size_t) i] - 0.5f * (std::sin (twice) - dc)));
    }

    EXPECT_LT (onceError, 2.0e-3f);
    EXPECT_GT (twiceError, 0.05f);

    // The picture: 1.5 cycles from a quarter cycle early.
    juce::AudioBuffer<float> picture;
    mod->generator->renderWaveCycle (picture, 600);
    float pictureError = 0.0f;

    for (int k = 0; k < 600; ++k)
    {
        // 600 points over 1.5 cycles make 400 per cycle. Point 0 lies at -0.25, which the floor
        // below turns into 0.75, and point 100 is the start of a cycle.
        double d = (double) k / 600.0 * 1.5 - 0.25;
        d -= std::floor (d);
        pictureError = std::max (pictureError, std::abs (picture.getSample (0, k) - mod->generator->getSampleAtPhase ((float) d * twoPi, 1.0f)));
    }

    EXPECT_LT (pictureError, 1.0e-2f) << "what moves the parameter is what the picture shows";
}

TEST_F (LfoFixture, ReadsItsTableWithoutTheManagersLockOrAllocation)
{
    auto manager = WavetableManager::getInstance();
    // Optional, so that the run can be made while the lock is held and its results read after the
    // lock is released.
    std::optional<modulator_testing::AudioRun> run;

    {
        // Held for as long as the blocks are processed. Processing that asked for a read lock on
        // another thread would wait here and not finish in time.
        const juce::ScopedWriteLock hold (manager->tablesLock);
        run.emplace ([&]
                     { processBlocks (*mod, *state, 50); });
    }

    EXPECT_TRUE (run->finishedInTime) << "the audio thread waited for the table lock";
    EXPECT_EQ (run->getAllocations(), 0u);
    EXPECT_EQ (run->getWrites(), 0u);
}

TEST_F (LfoFixture, LoadReadsTheGeneratorFromItsChildAndSavesItInline)
{
    juce::ValueTree tree ("mod0");
    // The wave type is stored twice with different values, 4 in the child and 2 on the tree
    // itself, so the loaded value shows which of the two was read.
    auto child = tree.getOrCreateChildWithName ("WaveGenProcessor", nullptr);
    child.setProperty ("waveType", 4, nullptr);
    child.setProperty ("blepOvertoneDepth", 80.0f, nullptr);
    child.setProperty ("toneOffset", 12.0f, nullptr);
    child.setProperty ("hardSync", false, nullptr);
    tree.setProperty ("waveType", 2, nullptr); // ignored while the child exists

    mod->loadState (tree);
    EXPECT_EQ (mod->generator->waveType.load(), 4);
    EXPECT_FLOAT_EQ (mod->generator->blepOvertoneDepth.load(), 80.0f);
    // Twelve semitones are one octave, a frequency ratio of 2.
    EXPECT_FLOAT_EQ (mod->generator->toneRatio.load(), 2.0f);
    EXPECT_TRUE (mod->generator->hardSync) << "always on after a load";

    mod->freqParam.setUnnormalisedValue (3.0f);
    mod->skewParam.setUnnormalisedValue (-40.0f);
    juce::ValueTree saved ("mod0");
    mod->saveState (saved);
    EXPECT_EQ ((int) saved.getProperty ("waveType"), 4);
    EXPECT_NEAR ((float) saved.getProperty ("toneOffset"), 12.0f, 1.0e-4f);
    EXPECT_TRUE ((bool) saved.getProperty ("hardSync"));
    // Saving writes the generator's properties on the modulator's own tree. The second modulator
    // below then loads that flat layout, so both layouts have to stay readable.
    EXPECT_FALSE (saved.getChildWithName ("WaveGenProcessor").isValid());

    WaveGenMod other;
    other.loadState (saved);
    EXPECT_EQ (other.generator->waveType.load(), 4);
    EXPECT_NEAR (other.freqParam.getModulatedValue(), 3.0f, 1.0e-4f);
    EXPECT_NEAR (other.skewParam.getModulatedValue(), -40.0f, 1.0e-3f);
}

//==============================================================================
TEST (WaveGenerator, AnalyticShapesWithoutATable)
{
    constexpr float pi = juce::MathConstants<float>::pi;
    struct Case
    {
        int type;
        float angle;
        float skew;
        float expected;
    };
    // A quarter of the way through, the falling saw has gone from 1 to 1 - 2 x 0.25 = 0.5 and the
    // rising one from -1 to -0.5. The triangle starts at -1, passes 0 there and peaks at half a
    // cycle.
    const Case table[] = {
        { 0, pi / 2, 0.0f, 1.0f }, // sine
        { 9, pi / 2, 0.0f, 1.0f }, // unknown types are a sine
        { 1, pi / 2, 0.0f, 0.5f }, // falling saw
        { 2, pi / 2, 0.0f, -0.5f }, // rising saw
        { 3, pi / 2, 0.0f, 0.0f }, // triangle
        { 3, pi, 0.0f, 1.0f },
        { 3, 0.0f, 0.0f, -1.0f },
        { 4, 0.1f, 0.0f, 1.0f }, // square: first half up
        { 4, pi + 0.1f, 0.0f, -1.0f }, //          second half down
        { 4, twoPi - 0.01f, 0.0f, -1.0f },
        { 0, 0.0f, 0.5f, std::sin (0.5f) }, // skewed: warped once, angle + skew cos(angle)
        { 0, -twoPi + pi / 2, 0.0f, 1.0f }, // any angle is wrapped
    };

    for (const auto& c : table)
        EXPECT_NEAR (WaveGenerator::analyticSample (c.type, c.angle, c.skew), c.expected, 1.0e-5f) << c.type << " @ " << c.angle;
}

TEST (WaveGenerator, LevelAndFrameSelection)
{
    // The rows fit depth / 10 / ratio, held to 0..10: depth 50 at ratio 4 gives 1.25 and so level
    // 1. A higher ratio picks a lower level, and a NaN depth must end at 0 rather than at an
    // invalid index.
    const struct
    {
        float depth, ratio;
        int level;
    } levels[] = {
        { 50.0f, 1.0f, 5 },
        { 50.0f, 4.0f, 1 },
        { 100.0f, 1.0f, 10 },
        { 0.0f, 1.0f, 0 },
        { 50.0f, 0.5f, 5 }, // ratios below 1 count as 1
        { 100.0f, 1.0e6f, 0 },
        { 500.0f, 1.0f, 10 },
        { std::nanf (""), 1.0f, 0 },
    };

    for (const auto& c : levels)
        EXPECT_EQ (WaveGenerator::levelFor (c.depth, c.ratio), c.level) << c.depth << " " << c.ratio;

    // Skew -1..1 is spread over the frames: 0.5 with 65 frames gives (0.5 + 1) / 2 x 64 = 48.
    // Values outside are held to the last frame, and a single frame is always index 0.
    const struct
    {
        float skew;
        int frames, frame;
    } frames[] = {
        { 0.0f, 65, 32 },
        { -1.0f, 65, 0 },
        { 1.0f, 65, 64 },
        { 0.5f, 65, 48 },
        { 0.3f, 1, 0 },
        { 7.0f, 65, 64 },
    };

    for (const auto& c : frames)
        EXPECT_EQ (WaveGenerator::frameFor (c.skew, c.frames), c.frame) << c.skew;

    ASSERT_TRUE (waitForTable (2));
    WaveGenerator generator;
    generator.waveType = 2;
    generator.skew = 0.5f;
    // Comes after the wave type is set and before the tables are read, as the lookups below need
    // the tables of shape 2.
    generator.updateWavetable();
    const auto& grid = generator.wavetables->getTableForAlgorithm (2);
    // Compares row addresses, not samples, so the exact level and frame must be chosen. Level 5
    // falls to 1 when the ratio is 4, as in the table of levels above.
    EXPECT_EQ (generator.makeLookup (1.0f).row, grid.getRow (5, 48));
    EXPECT_EQ (generator.makeLookup (4.0f).row, grid.getRow (1, 48));
}

TEST (WaveGenerator, CatmullRomReadsBetweenTableSamples)
{
    // No wait for the table is needed: the placeholder played until it is ready is a sine too.
    WaveGenerator generator;
    generator.waveType = 0;
    generator.updateWavetable();
    float worst = 0.0f;

    for (int i = 0; i < 1000; ++i)
    {
        // The offset of 0.37 moves the angles away from round fractions of the cycle, so that
        // interpolated values are tested and not just stored ones.
        const float angle = twoPi * ((float) i + 0.37f) / 1000.0f;
        worst = std::max (worst, std::abs (generator.getSampleAtPhase (angle, 1.0f) - std::sin (angle)));
    }

    EXPECT_LT (worst, 2.0e-5f);
}

TEST (WaveGenerator, PictureOfAHardSyncedSawIsSmoothedAtTheReset)
{
    ASSERT_TRUE (waitForTable (2));
    WaveGenerator generator;
    generator.waveType = 2;
    generator.updateWavetable();

    juce::AudioBuffer<float> picture;
    generator.renderWaveCycle (picture, 600, 2);
    EXPECT_EQ (picture.getNumChannels(), 1);
    EXPECT_EQ (picture.getNumSamples(), 600);

    // The master cycle restarts where 600 x 1.5 - 150 crosses a whole cycle: sample 500.
    generator.toneRatio = 1.25f;
    generator.renderWaveCycle (picture, 600, 2);
    const auto* p = picture.getReadPointer (0);
    EXPECT_LT (std::abs (p[500] - p[499]), 0.05f) << "the band-limited step carries the value across the reset";
    // Just before the reset an ideal rising saw is a quarter into its second cycle, near -0.5.
    // Twenty points later it is at 0.05 x 1.25 = 0.0625 of a cycle, near -0.875, a gap of about
    // 0.37.
    EXPECT_GT (std::abs (p[520] - p[499]), 0.3f) << "and then settles on the restarted waveform";

    for (int k = 0; k < 600; ++k)
        ASSERT_TRUE (std::isfinite (p[k]));
}
} // namespace

} // namespace wave_gen_mod_tests
