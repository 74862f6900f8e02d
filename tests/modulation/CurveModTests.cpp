/*
 * Exercises a breakpoint curve alone and then as the shape a modulator plays. The curve tests
 * evaluate point lists and Curve objects side by side and pass them through stored trees. The
 * fixture tests feed blocks of constant input level to a CurveMod, and the state keeps its time
 * and last level from one run to the next, so the order of runs inside a test matters. Point edits
 * happen under pointLock and are then published by sortAndRebuildPath, which lets the final test
 * play while that lock is held.
 */
#include "ModulatorTestSupport.h"
#include "modulation/CurveMod.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <thread>

namespace curve_mod_tests
{
namespace
{
using namespace modulator_testing;

// The defaults make a straight segment: bend 0.5 lies midway between t^2 and 2t - t^2, and their
// mean is t.
CurvePoint point (float x, float y, int type = 1, float bend = 0.5f)
{
    CurvePoint p;
    p.x = x;
    p.y = y;
    p.curveType = type;
    p.curve_y = bend;
    return p;
}

/** Replaces a curve's points as the editor would: under the lock, then sorted and published. */
void setPoints (Curve& curve, std::initializer_list<CurvePoint> pts)
{
    {
        // The lock covers only the edit and is freed before the rebuild below, so a half-filled
        // list is not seen by others who take it.
        const juce::ScopedLock sl (curve.pointLock);
        curve.points.clear();

        for (const auto& p : pts)
            curve.points.add (new CurvePoint (p));
    }

    curve.sortAndRebuildPath (0.0f, 1.0f);
}

TEST (Curve, ValueAtSegmentsAndEnds)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        std::vector<CurvePoint> points;
        float x;
        float expected;
    };
    // Type and bend come from the segment's left point. With bend 1 at x 0.25 the result is 2 *
    // 0.25 - 0.0625 = 0.4375. The unknown type gives 1 although its segment runs only from 0 to
    // 0.2, and a NaN position falls back to the first point's value.
    const Case table[] = {
        { "default is y = x", { point (0, 0), point (1, 1) }, 0.3f, 0.3f },
        { "bend 1 starts fast: 2t - t^2", { point (0, 0, 1, 1.0f), point (1, 1) }, 0.25f, 0.4375f },
        { "bend 0 starts slow: t^2", { point (0, 0, 1, 0.0f), point (1, 1) }, 0.25f, 0.0625f },
        { "straight type ignores the bend", { point (0, 0, 0, 1.0f), point (1, 1) }, 0.25f, 0.25f },
        { "unknown type", { point (0, 0, 5), point (1, 0.2f) }, 0.5f, 1.0f },
        { "below the first point", { point (0.2f, 0.7f), point (0.8f, 0.1f) }, 0.1f, 0.7f },
        { "above the last point", { point (0.2f, 0.7f), point (0.8f, 0.1f) }, 0.95f, 0.1f },
        { "second segment", { point (0, 0), point (0.5f, 1), point (1, 0, 0) }, 0.75f, 0.5f },
        { "at a point", { point (0, 0), point (0.5f, 1), point (1, 0) }, 0.5f, 1.0f },
        { "not a number", { point (0.2f, 0.7f), point (0.8f, 0.1f) }, nan, 0.7f },
        { "no points", {}, 0.5f, 0.0f },
        { "one point", { point (0.5f, 0.4f) }, 0.9f, 0.4f },
    };

    for (const auto& c : table)
    {
        EXPECT_NEAR (Curve::evaluate (c.points.data(), (int) c.points.size(), c.x), c.expected, 1.0e-6f) << c.what;

        Curve curve;
        {
            // No rebuild follows this edit, yet valueAt below must see the new points. That works
            // here because every row already lists its points in ascending x.
            const juce::ScopedLock sl (curve.pointLock);
            curve.points.clear();

            for (const auto& p : c.points)
                curve.points.add (new CurvePoint (p));
        }
        EXPECT_NEAR (curve.valueAt (c.x, false), c.expected, 1.0e-6f) << c.what << " (through a curve)";
    }

    Curve curve;
    // The second argument decides whether the position is recorded: true stores 0.4 in
    // lastPosition, and the later call with false must leave it there.
    curve.valueAt (0.4f, true);
    EXPECT_EQ (curve.lastPosition.load(), 0.4f);
    curve.valueAt (0.6f, false);
    EXPECT_EQ (curve.lastPosition.load(), 0.4f);

    const auto bounds = curve.getPath().getBounds();
    EXPECT_NEAR (bounds.getX(), 0.0f, 1.0e-6f);
    // The last of the 500 samples sits at 499 / 500 = 0.998, so the path stops just short of 1.
    EXPECT_NEAR (bounds.getRight(), 0.998f, 1.0e-5f) << "500 samples over 0..1";
    EXPECT_NEAR (bounds.getBottom(), 1.0f, 1.0e-6f) << "drawn at 1 - value";
}

TEST (Curve, LoadSortsBoundsTheCountAndKeepsTheEmptyCurveSilent)
{
    juce::ValueTree tree ("curve");
    tree.setProperty ("numPts", 3, nullptr);
    tree.setProperty ("windowLength", 2.5f, nullptr);
    // Deliberately out of order, so that pt0 of the loaded tree (0.9) differs from pt0 of the
    // saved one (0.1).
    const float xs[] = { 0.9f, 0.1f, 0.5f };

    for (int i = 0; i < 3; ++i)
    {
        juce::ValueTree pt ("pt" + juce::String (i));
        pt.setProperty ("x", xs[i], nullptr);
        pt.setProperty ("y", xs[i] * 0.5f, nullptr);
        tree.appendChild (pt, nullptr);
    }

    Curve curve;
    curve.loadState (tree);
    ASSERT_EQ (curve.getNumPoints(), 3);
    EXPECT_EQ (curve.points[0]->x, 0.1f);
    EXPECT_EQ (curve.points[1]->x, 0.5f);
    EXPECT_EQ (curve.points[2]->x, 0.9f);
    EXPECT_EQ (curve.windowLength, 2.5f);

    juce::ValueTree saved ("curve");
    // A leftover child from an earlier save; saveState has to clear such children, or old points
    // would linger beside the new ones.
    saved.appendChild (juce::ValueTree ("stale"), nullptr);
    curve.saveState (saved);
    EXPECT_FALSE (saved.getChildWithName ("stale").isValid());
    EXPECT_EQ ((float) saved.getChildWithName ("pt0").getProperty ("x"), 0.1f) << "saved in sorted order";

    // These trees carry no point children, so the resulting count comes from numPts alone:
    // negative and non-numeric values give 0, and huge ones stop at maxPoints.
    const struct
    {
        juce::var count;
        int points;
    } counts[] = {
        { 0, 0 },
        { -4, 0 },
        { 1.0e9, Curve::maxPoints },
        { "garbage", 0 },
        { 2, 2 },
    };

    for (const auto& c : counts)
    {
        juce::ValueTree t ("curve");
        t.setProperty ("numPts", c.count, nullptr);
        curve.loadState (t);
        EXPECT_EQ (curve.getNumPoints(), c.points) << c.count.toString();
    }

    setPoints (curve, {});
    EXPECT_EQ (curve.valueAt (0.5f, true), 0.0f);
    EXPECT_TRUE (curve.getPath().isEmpty());
}

//==============================================================================
struct CurveModFixture : public ModulatorFixture<CurveMod>
{
    void SetUp() override
    {
        // 0 means one pass per rise of the input; tests that need a loop set 1 themselves.
        mod->loopModeParam.setValueInternal (0.0f);
    }
};

TEST_F (CurveModFixture, PlaysOncePerRateOrLoops)
{
    const auto idle = runBlocks (*mod, *state, 4800, 480, 0.0f);
    EXPECT_EQ (idle.back(), 0.0f) << "holds the value at position 0 until a rise";

    const auto once = runBlocks (*mod, *state, 96000, 480, 1.0f);
    EXPECT_NEAR (once[24000], 0.5f, 1.0e-4f);
    int end = 0;

    // Finds the first sample that reaches the curve's end. On y = x with a 1000 ms pass that is
    // sample 48000, give or take one for rounding.
    while (end < (int) once.size() && once[(size_t) end] < 1.0f)
        ++end;

    EXPECT_NEAR (end, 48000, 1) << "1000 ms at 48 kHz";
    EXPECT_EQ (once.back(), 1.0f) << "then holds the last value";
    EXPECT_FALSE (state->active);

    mod->depthParam.setUnnormalisedValue (0.5f);
    mod->loopModeParam.setValueInternal (1.0f);
    // The input stays at 1 from the previous run, so no new rise will restart the curve; its time
    // has to be put back by hand.
    state->stageTime = 0.0f;
    const auto looped = runBlocks (*mod, *state, 96000, 480, 1.0f);
    // Sample 12000 is a quarter of the pass, so y = x gives 0.25, and depth 0.5 halves it to
    // 0.125.
    EXPECT_NEAR (looped[12000], 0.125f, 1.0e-4f);
    EXPECT_NEAR (looped[48000 + 12000], 0.125f, 1.0e-4f) << "repeats";
    EXPECT_LT (state->stageTime, 1000.0f) << "the loop keeps its time within one period";
}

TEST_F (CurveModFixture, RestartsOnlyWhenTheInputRisesThroughHalf)
{
    struct Step
    {
        float level;
        bool restarts;
    };
    // The rows build on each other, since a restart depends on the previous level too. Going 0.6,
    // 0.5, 0.51 restarts at 0.51 because exactly 0.5 counts as not above half.
    const Step steps[] = {
        { 0.8f, true },
        { 0.9f, false },
        { 0.6f, false },
        { 0.5f, false },
        { 0.51f, true },
        { 0.3f, false },
        { 0.7f, true },
    };

    for (const auto& s : steps)
    {
        state->stageTime = 500.0f; // somewhere in the curve
        const auto out = runBlocks (*mod, *state, 480, 480, s.level);
        // Without a restart the output is about 0.5, the middle of the curve; a restart drops the
        // first sample close to 0.
        EXPECT_EQ (out[0] < 0.01f, s.restarts) << s.level;
    }
}

TEST_F (CurveModFixture, SyncedPeriodCountsMeasures)
{
    mod->syncParam.setValueInternal (1.0f);

    // The period is rate * beats * 60000 / bpm, for example 0.5 * 3 * 1000 = 1500 ms. A tempo or
    // beat count of 0 is taken as 120 or 4.
    const struct
    {
        double bpm;
        int beats;
        float rate;
        double ms;
    } table[] = {
        { 120.0, 4, 1.0f, 2000.0 },
        { 120.0, 0, 1.0f, 2000.0 },
        { 0.0, 4, 1.0f, 2000.0 },
        { 60.0, 3, 0.5f, 1500.0 },
    };

    for (const auto& c : table)
    {
        transport.set (c.bpm, c.beats, 0.0);
        mod->rateParam.setUnnormalisedValue (c.rate);
        EXPECT_NEAR (mod->getPeriodMs(), c.ms, 0.01) << c.bpm << " " << c.beats << " " << c.rate;
    }

    // The table's last row left 60 bpm in three, so the transport is set again before playing.
    transport.set (120.0, 4, 0.0);
    mod->rateParam.setUnnormalisedValue (1.0f);
    const auto out = runBlocks (*mod, *state, 96000, 480, 1.0f);
    EXPECT_NEAR (out[48000], 0.5f, 1.0e-4f) << "2000 ms per pass";

    mod->syncParam.setValueInternal (0.0f);
    EXPECT_NEAR (mod->getPeriodMs(), 1.0, 1.0e-4) << "unsynced, the same value is 1 ms";
}

TEST_F (CurveModFixture, EmptyCurvePlaysSilence)
{
    juce::ValueTree tree ("mod0");
    auto curveTree = tree.getOrCreateChildWithName ("curve", nullptr);
    curveTree.setProperty ("numPts", 0, nullptr);
    mod->loadState (tree);
    ASSERT_EQ (mod->curve.getNumPoints(), 0);

    mod->loopModeParam.setValueInternal (1.0f);
    for (const auto v : runBlocks (*mod, *state, 4800, 480, 1.0f))
        ASSERT_EQ (v, 0.0f);
}

TEST_F (CurveModFixture, StateRoundTripAndATreeWithoutCurve)
{
    // The last point checked below lies halfway along the first segment: 0.2 + 0.5 * (0.9 - 0.2) =
    // 0.55.
    setPoints (mod->curve, { point (0, 0.2f), point (0.4f, 0.9f, 0), point (1, 0.3f) });
    mod->rateParam.setUnnormalisedValue (250.0f);
    mod->depthParam.setUnnormalisedValue (0.6f);
    mod->syncParam.setValueInternal (1.0f);

    juce::ValueTree saved ("mod0");
    mod->saveState (saved);
    ASSERT_TRUE (saved.getChildWithName ("curve").isValid());

    CurveMod other;
    other.loadState (saved);
    EXPECT_NEAR (other.rateParam.getModulatedValue(), 250.0f, 0.01f);
    EXPECT_NEAR (other.depthParam.getModulatedValue(), 0.6f, 1.0e-5f);
    EXPECT_EQ (other.loopModeParam.getModulatedValue(), 0.0f);
    EXPECT_EQ (other.syncParam.getModulatedValue(), 1.0f);
    EXPECT_EQ (other.curve.getNumPoints(), 3);
    EXPECT_NEAR (other.curve.valueAt (0.2f, false), 0.55f, 1.0e-5f);

    other.loadState (juce::ValueTree ("mod0"));
    EXPECT_EQ (other.curve.getNumPoints(), 3) << "no curve child: the curve stays";
}

TEST_F (CurveModFixture, PlaysPublishedPointsWithoutThePointLock)
{
    mod->loopModeParam.setValueInternal (1.0f);
    setPoints (mod->curve, { point (0, 0.3f, 0), point (1, 0.3f) });
    // Declared outside the lock's scope, so the lock is released before the run is destroyed, even
    // if its thread was stuck waiting.
    std::optional<modulator_testing::AudioRun> run;

    {
        const juce::ScopedLock hold (mod->curve.pointLock); // the editor busy with a drag
        run.emplace ([&]
                     { processBlocks (*mod, *state, 20); });
    }

    EXPECT_TRUE (run->finishedInTime) << "the audio thread waited for the point lock";
    EXPECT_EQ (run->getAllocations(), 0u);
    EXPECT_EQ (run->getWrites(), 0u);
    EXPECT_FLOAT_EQ (state->getLastOutput(), 0.3f);

    setPoints (mod->curve, { point (0, 0.8f, 0), point (1, 0.8f) });
    state->blockLength = 64;
    mod->process (state);
    EXPECT_FLOAT_EQ (state->getLastOutput(), 0.8f) << "an edit reaches the next block";
}
} // namespace

} // namespace curve_mod_tests
