/*
 * Checks a step sequencer modulator from both ends: the table of values its steps and parameters
 * render to, and the samples that processing blocks reads from that table. Each test starts with a
 * new modulator and one registered state, draws steps or loads them from a ValueTree, then
 * compares table entries or collected output with values worked out by hand. Position comes from
 * the shared transport when sync is on and from the state's own sample counter when it is off, so
 * tests set one or the other before processing. A test that changes shape parameters calls
 * renderTable() before it reads the table.
 */
#include "ModulatorTestSupport.h"
#include "modulation/SeqMod.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <thread>

namespace seq_mod_tests
{
namespace
{
using namespace modulator_testing;

// Steps are drawn at their centre, so step 8 goes in at 8.5 / 16 = 0.53125 and rounding cannot tip
// it into a neighbour. The 16 is fixed here: after a change of the step count the same index would
// hit another step.
struct SeqFixture : public ModulatorFixture<SeqMod>
{
    /** Sets the value of step i (of 16) without drawing. */
    void setStep (int step, float value) { mod->drawStepValue (((float) step + 0.5f) / 16.0f, value); }
};

TEST_F (SeqFixture, NewSequencerIsSixteenStepsOfZero)
{
    EXPECT_EQ (mod->getTableSize(), 128);
    EXPECT_EQ (mod->stepsParam.getModulatedValue(), 16.0f);
    // 0.3 * 16 = 4.8 lies in step 4, which starts at entry 4 * 8 = 32.
    EXPECT_EQ (mod->stepStartEntry (0.3f), 32) << "16 steps of 8 entries";

    const auto bipolar = runBlocks (*mod, *state, 4096);
    EXPECT_TRUE (std::all_of (bipolar.begin(), bipolar.end(), [] (float v)
                              { return v == 0.0f; }));

    // Unipolar output is (v + 1) / 2, so a table of zeros now plays as 0.5.
    mod->rangeParam.setValueInternal (0.0f);
    const auto unipolar = runBlocks (*mod, *state, 4096);
    EXPECT_TRUE (std::all_of (unipolar.begin(), unipolar.end(), [] (float v)
                              { return v == 0.5f; }));
}

// Position is the fractional part of ppq / (4 * length). Ppq 6 at length 1 gives 1.5 and wraps to
// 0.5, ppq 3 at length 2 gives 0.375, and ppq -1 gives -0.25, which has to wrap up to 0.75 rather
// than stay negative.
TEST_F (SeqFixture, SyncedPositionFollowsTheTransportInMeasuresOfFourQuarters)
{
    mod->syncParam.setValueInternal (1.0f);
    setStep (8, 0.75f);

    const struct
    {
        double ppq;
        int beats;
        float length;
        float position;
    } table[] = {
        { 2.0, 4, 1.0f, 0.5f },
        { 6.0, 4, 1.0f, 0.5f },
        { 2.0, 3, 1.0f, 0.5f } /* four quarters whatever the signature */,
        { 3.0, 4, 2.0f, 0.375f },
        { 0.0, 4, 1.0f, 0.0f },
        { -1.0, 4, 1.0f, 0.75f } /* pre-roll */,
    };

    for (const auto& c : table)
    {
        transport.set (120.0, c.beats, c.ppq);
        mod->lengthParam.setUnnormalisedValue (c.length);
        EXPECT_NEAR (mod->getPlayPosition (*state), c.position, 1.0e-6f) << c.ppq << " / " << c.length;

        state->blockLength = 128;
        mod->process (state);
        EXPECT_NEAR (state->stageTime, c.position, 1.0e-6f);
        EXPECT_NEAR (mod->getPlayPosition(), c.position, 1.0e-6f);
        EXPECT_EQ (state->sampleCounter, 0u) << "synced playback counts no samples";
    }

    // The loop ended in the pre-roll, so the transport goes back to ppq 2. That is position 0.5,
    // exactly where step 8 of 16 starts, and the first sample must be the value drawn there.
    transport.set (120.0, 4, 2.0);
    mod->lengthParam.setUnnormalisedValue (1.0f);
    mod->process (state);
    EXPECT_FLOAT_EQ (state->output[0], 0.75f);
}

// A pass lasts rate * 60 / bpm * beats samples, and 48000 samples are played. With 3 beats the
// pass is 72000 samples, hence 2/3: unlike synced playback, free running does follow the time
// signature.
TEST_F (SeqFixture, FreeRunningPositionCountsSamplesAtTheTempo)
{
    const struct
    {
        double rate;
        double bpm;
        int beats;
        float position;
    } table[] = {
        { 48000.0, 120.0, 4, 0.5f }, // 96000 samples per pass
        { 48000.0, 120.0, 0, 0.5f }, // no beats per bar counts as 4
        { 48000.0, 0.0, 4, 0.5f }, // no tempo counts as 120
        { 48000.0, 60.0, 4, 0.25f },
        { 48000.0, 120.0, 3, 2.0f / 3.0f },
        { 0.0, 120.0, 4, 0.0f }, // no sample rate: position 0
    };

    for (const auto& c : table)
    {
        transport.shared->deviceSetup.sampleRate = c.rate;
        transport.set (c.bpm, c.beats, 0.0);
        // Each row counts from the start of a pass; otherwise the previous row's samples would
        // shift the position.
        state->sampleCounter = 0;
        runBlocks (*mod, *state, 48000, 500);
        // The counter advances in every row, even with no sample rate, where the position itself
        // stays 0.
        EXPECT_EQ (state->sampleCounter, 48000u);
        // stageTime is the position after the last block: the start of that block would be 47500 /
        // 96000 = 0.4948 in the first row, well outside the tolerance.
        EXPECT_NEAR (state->stageTime, c.position, 1.0e-5f) << c.rate << " " << c.bpm << " " << c.beats;
    }
}

TEST_F (SeqFixture, FreeRunningItPlaysEveryStepAndAFlatTableHoldsItsValue)
{
    // 120 bpm at 48 kHz: 96000 samples a pass, in blocks that do not divide it.
    transport.shared->deviceSetup.sampleRate = 48000.0;
    transport.set (120.0, 4, 0.0);

    const struct
    {
        const char* what;
        // Steps 15 and 0 are neighbours across the wrap, so these two rows put the odd step on
        // either side of the pass end.
        int oddStep; // -1: none
        bool bipolar;
        float lowest, highest;
    } table[] = {
        { "flat", -1, true, 0.4f, 0.4f },
        { "flat, unipolar", -1, false, 0.7f, 0.7f },
        { "one step apart, the last", 15, true, -0.6f, 0.4f },
        { "one step apart, the first", 0, true, -0.6f, 0.4f },
    };

    for (const auto& c : table)
    {
        // Also wipes the odd step left by the previous row.
        mod->setAllSteps (0.4f);

        if (c.oddStep >= 0)
            setStep (c.oddStep, -0.6f);

        mod->rangeParam.setValueInternal (c.bipolar ? 1.0f : 0.0f);
        state->sampleCounter = 0;
        // 138 blocks of 700. The last one runs from sample 95900 to 96600, so the wrap falls 100
        // samples into a block.
        const auto out = runBlocks (*mod, *state, 96600, 700); // a pass and a little more

        EXPECT_FLOAT_EQ (*std::min_element (out.begin(), out.end()), c.lowest) << c.what;
        EXPECT_FLOAT_EQ (*std::max_element (out.begin(), out.end()), c.highest) << c.what;

        // Sample by sample, not a block's first value held: the step's edges ramp inside blocks.
        int parted = 0;

        for (size_t i = 0; i < out.size(); ++i)
        {
            const float v = mod->getStepCurveValue ((float) (i % 96000) / 96000.0f);
            parted += std::abs (out[i] - (c.bipolar ? v : (v + 1.0f) * 0.5f)) > 1.0e-4f ? 1 : 0;
        }

        EXPECT_EQ (parted, 0) << c.what;
        EXPECT_EQ (state->sampleCounter, 96600u) << c.what << ": the clock runs on whatever the table";
        // The counter does not wrap with the pass, but the position does: 96600 - 96000 = 600
        // samples into the second pass.
        EXPECT_NEAR (state->stageTime, 600.0f / 96000.0f, 1.0e-6f) << c.what;
    }
}

// An entry's offset in its step, divided by 8, is how far the transition has come. Entry 4 is half
// way through step 0, so linear from 1 to -1 gives 0; entry 12 is half way through step 1, so
// linear from -1 to zero gives -0.5.
TEST_F (SeqFixture, TransitionsAreShapedTowardTheirDestination)
{
    struct Case
    {
        const char* what;
        int shape;
        int dest;
        // Percentage of the way to the destination that the transition covers. At 50, going from 1
        // toward -1 ends at 0, so half way through the step it reads 0.5.
        float amount;
        float skew;
        int entry;
        float expected;
    };
    // Step 0 holds 1, step 1 holds -1, the rest 0; 8 entries per step.
    const Case table[] = {
        { "linear to next", 1, 1, 100.0f, 0.0f, 4, 0.0f },
        { "linear to zero", 1, 5, 100.0f, 0.0f, 4, 0.5f },
        { "linear to zero, end", 1, 5, 100.0f, 0.0f, 7, 0.125f },
        { "linear to zero from -1", 1, 5, 100.0f, 0.0f, 12, -0.5f },
        { "half amount stops half way", 1, 1, 50.0f, 0.0f, 4, 0.5f },
        { "to max", 1, 3, 100.0f, 0.0f, 12, 0.0f },
        { "to min", 1, 4, 100.0f, 0.0f, 4, 0.0f },
        { "to previous", 1, 2, 100.0f, 0.0f, 12, 0.0f },
        { "linear skew steepens", 1, 1, 100.0f, 50.0f, 2, 0.0f },
        { "linear skew flattens", 1, 1, 100.0f, -50.0f, 4, 1.0f },
        { "bezier without skew is straight", 2, 1, 100.0f, 0.0f, 2, 0.5f },
        { "bezier skewed", 2, 1, 100.0f, 100.0f, 4, -0.6f },
        { "quad without skew is straight", 3, 1, 100.0f, 0.0f, 4, 0.0f },
        { "exp", 4, 1, 100.0f, 0.0f, 4, 1.0f - 2.0f * std::pow (0.5f, 2.125f) },
    };

    setStep (0, 1.0f);
    setStep (1, -1.0f);

    for (const auto& c : table)
    {
        mod->shapeParam.setUnnormalisedValue ((float) c.shape);
        mod->destParam.setUnnormalisedValue ((float) c.dest);
        mod->amtParam.setUnnormalisedValue (c.amount);
        mod->skewParam.setUnnormalisedValue (c.skew);
        // Renders at once, since the parameter changes alone would reach the table only through
        // later messages.
        mod->renderTable();
        const auto t = mod->getTable();
        EXPECT_NEAR (t[(size_t) c.entry], c.expected, 1.0e-4f) << c.what;
        EXPECT_EQ (t[0], 1.0f) << "step values stay: " << c.what;
        EXPECT_EQ (t[8], -1.0f) << "step values stay: " << c.what;
    }
}

// From step 15 to step 1 is two steps forward through step 0, or fourteen back through the middle.
// Only the short way may be filled.
TEST_F (SeqFixture, DrawingAcrossTheEndFillsTheShortWayRound)
{
    mod->setDrawing (true);
    mod->drawStepValue (15.5f / 16.0f, 1.0f); // the last step
    mod->drawStepValue (1.5f / 16.0f, -1.0f); // the second step: step 0 was skipped
    auto t = mod->getTable();

    EXPECT_EQ (t[120], 1.0f);
    EXPECT_EQ (t[8], -1.0f);
    EXPECT_GT (t[0], -1.0f);
    EXPECT_LT (t[0], 1.0f);
    // 0 is what an untouched step holds, so only another value proves that step 0 was written.
    EXPECT_NE (t[0], 0.0f) << "filled between the two";

    for (int step = 2; step < 15; ++step)
        EXPECT_EQ (t[(size_t) step * 8], 0.0f) << "the long way stays: step " << step;

    mod->setDrawing (false);
    // Had the stroke gone on, steps 2 to 4 between the last point and this one would have been
    // filled as well.
    mod->drawStepValue (5.5f / 16.0f, 0.5f);
    t = mod->getTable();
    EXPECT_EQ (t[40], 0.5f);
    EXPECT_EQ (t[16], 0.0f) << "no fill once drawing ended";
}

// Rows share one modulator, so each load has to replace what the row before left. The empty array
// follows a table of 2 entries and still expects 128: unusable data resets to the default size
// instead of keeping the old one.
TEST_F (SeqFixture, AutoDataForms)
{
    juce::Array<juce::var> sixtyFour, empty, withNaN;

    for (int i = 0; i < 64; ++i)
        sixtyFour.add ((double) i / 64.0);

    withNaN.add (0.5);
    withNaN.add (std::numeric_limits<double>::quiet_NaN());

    juce::StringArray tooMany;

    // 5000 values, above the limit of 4096 entries.
    for (int i = 0; i < 5000; ++i)
        tooMany.add ("0.1");

    struct Case
    {
        const char* what;
        juce::var data;
        int size;
        float first;
        float second;
    };
    const Case table[] = {
        { "two numbers as text", "0.5 -0.5", 2, 0.5f, -0.5f },
        { "array of 64", sixtyFour, 64, 0.0f, 1.0f / 64.0f },
        { "text that does not parse reads 0", "abc 0.25", 2, 0.0f, 0.25f },
        { "empty array", empty, 128, 0.0f, 0.0f },
        { "not finite", withNaN, 128, 0.0f, 0.0f },
        { "more than 4096", tooMany.joinIntoString (" "), 128, 0.0f, 0.0f },
        { "nan as text", "0.5 nan", 128, 0.0f, 0.0f },
    };

    for (const auto& c : table)
    {
        juce::ValueTree tree ("mod0");
        tree.setProperty ("autoData", c.data, nullptr);
        mod->loadState (tree);
        const auto t = mod->getTable();
        ASSERT_EQ ((int) t.size(), c.size) << c.what;
        EXPECT_FLOAT_EQ (t[0], c.first) << c.what;
        EXPECT_FLOAT_EQ (t[1], c.second) << c.what;

        // Whatever was loaded, playback must stay finite and within -1 to 1, also with a table of
        // just 2 entries.
        for (const auto v : runBlocks (*mod, *state, 2048, 512))
            ASSERT_TRUE (std::isfinite (v) && v >= -1.0f && v <= 1.0f) << c.what;
    }

    // Absent or empty text: the table keeps its size, all 0.
    juce::ValueTree sized ("mod0");
    // 64 entries, because the default 128 could not tell a kept size from a reset one.
    sized.setProperty ("autoData", sixtyFour, nullptr);
    mod->loadState (sized);

    for (const auto& absent : { juce::var(), juce::var ("  ") })
    {
        juce::ValueTree tree ("mod0");

        if (! absent.isVoid())
            tree.setProperty ("autoData", absent, nullptr);

        // Non-zero beforehand, so the zeros below can only come from loadState().
        mod->setAllSteps (0.3f);
        mod->loadState (tree);
        const auto t = mod->getTable();
        EXPECT_EQ ((int) t.size(), 64);
        EXPECT_TRUE (std::all_of (t.begin(), t.end(), [] (float v)
                                  { return v == 0.0f; }));
    }

    juce::ValueTree two ("mod0");
    two.setProperty ("autoData", "0.5 -0.5", nullptr);
    mod->loadState (two);
    juce::ValueTree saved ("mod0");
    mod->saveState (saved);
    // Values are saved as text with four decimals, separated by a space.
    EXPECT_EQ (saved.getProperty ("autoData").toString(), "0.5000 -0.5000");
}

TEST_F (SeqFixture, StateRoundTrip)
{
    setStep (3, 0.5f);
    setStep (4, -0.25f);
    mod->stepsParam.setUnnormalisedValue (32.0f);
    mod->shapeParam.setUnnormalisedValue (2.0f);
    mod->syncParam.setValueInternal (1.0f);
    mod->lengthParam.setUnnormalisedValue (4.0f);
    mod->renderTable(); // the parameters' change messages would do it later
    juce::ValueTree saved ("mod0");
    mod->saveState (saved);

    SeqMod other;
    other.loadState (saved);
    EXPECT_EQ (other.stepsParam.getModulatedValue(), 32.0f);
    EXPECT_EQ (other.shapeParam.getModulatedValue(), 2.0f);
    EXPECT_EQ (other.syncParam.getModulatedValue(), 1.0f);
    EXPECT_EQ (other.lengthParam.getModulatedValue(), 4.0f);

    const auto a = mod->getTable(), b = other.getTable();
    ASSERT_EQ (a.size(), b.size());

    // The tolerance allows for the rounding to four decimals in the saved text.
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR (a[i], b[i], 1.0e-4f) << i;
}

TEST_F (SeqFixture, PlaysItsTableWithoutTakingTheTableLock)
{
    mod->setAllSteps (0.4f);
    // Declared outside the lock's scope so that it outlives the lock: joining while the lock is
    // held would hang if the thread were waiting for it.
    std::optional<modulator_testing::AudioRun> run;

    {
        const juce::ScopedLock hold (mod->tableLock); // the editor busy drawing
        // Constructing the run starts the thread and waits for it while the lock is still held.
        // processBlocks() is used because runBlocks() collects samples in a vector, whose
        // allocation would be counted.
        run.emplace ([&]
                     { processBlocks (*mod, *state, 20); });
    }

    EXPECT_TRUE (run->finishedInTime) << "the audio thread waited for the table lock";
    // Joins the thread, so the state can be read below without racing it.
    EXPECT_EQ (run->getAllocations(), 0u);
    EXPECT_EQ (run->getWrites(), 0u);
    EXPECT_FLOAT_EQ (state->getLastOutput(), 0.4f);
}
} // namespace

} // namespace seq_mod_tests
