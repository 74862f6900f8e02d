/*
 * Checks the curve that turns an input level into a gain: two banks of points, a lookup table
 * filled from each, and a blend of both by morph. Points are edited under the bank's lock and
 * reach getCurveGainDb after refillCurveTable, while evaluateBank works from the points
 * themselves, so the tests can hold one against the other. Gain is output level minus input level
 * in dB, over a table that spans -60 to 0 dB. The later tests store and reload banks, including
 * counts and ranges that must not be taken as they are.
 */
#include "effects/dynamics/TessalineContour.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <vector>

namespace tessaline_contour_tests
{
namespace
{
// Amplitude for a level in dB, as getCurveGainDb takes linear levels: -20 dB gives 0.1.
float dbToLevel (float db) { return std::pow (10.0f, db / 20.0f); }

/** Replaces a bank's points by (in dB, out dB) pairs, as the curve editor does, and refills its table. */
void setPoints (TessalineContour& contour, int bank, std::initializer_list<std::pair<float, float>> points)
{
    {
        // Held for the edit of the list and released before the refill, the order that callers in
        // these tests follow.
        const juce::ScopedLock sl (contour.getBankLock (bank));
        auto& list = contour.getPoints (bank);
        list.clear();

        for (auto [in, out] : points)
            list.add (new ContourPoint())->setLevels (in, out);
    }

    contour.refillCurveTable (bank);
}

// Takes no lock, as these tests run on one thread. A change made through it shows in evaluateBank
// at once, but in the gains only after a refill.
ContourPoint& point (TessalineContour& contour, int bank, int i) { return *contour.getPoints (bank)[i]; }
} // namespace

TEST (TessalineContour, DefaultBanksGiveTheDrawnGainAtEveryMorph)
{
    TessalineContour contour;

    struct Case { float inputDb, expectedGainDb; };
    // Outside the table the gain of the nearest end is kept: -100 dB gets the 0 dB of -60, and +12
    // dB gets the -3 dB of 0. Both banks start with the same curve, so morph must change nothing.
    const Case cases[] = { { -100.0f, 0.0f }, { -60.0f, 0.0f }, { -50.0f, 10.0f }, { -40.0f, 20.0f },
                           { -20.0f, 8.5f }, { 0.0f, -3.0f }, { 12.0f, -3.0f } };

    for (float morph : { 0.0f, 0.5f, 1.0f })
        for (const auto& c : cases)
            EXPECT_NEAR (contour.getCurveGainDb (dbToLevel (c.inputDb), morph), c.expectedGainDb, 0.05f)
                << c.inputDb << " dB, morph " << morph;

    // Levels of zero and below have no value in dB, yet must still give a usable gain.
    EXPECT_NEAR (contour.getCurveGainDb (0.0f, 0.0f), 0.0f, 1.0e-4f);
    EXPECT_NEAR (contour.getCurveGainDb (-1.0f, 0.0f), 0.0f, 1.0e-4f);
}

TEST (TessalineContour, MorphBlendsTheTwoBanksOutputLevels)
{
    TessalineContour contour;
    // A single point makes the whole bank flat, so at -20 dB in this bank's gain is -10 dB.
    setPoints (contour, 1, { { -60.0f, -30.0f } }); // bank B: output held at -30 dB

    const float level = dbToLevel (-20.0f);
    EXPECT_NEAR (contour.getCurveGainDb (level, 0.0f), 8.5f, 0.05f);
    EXPECT_NEAR (contour.getCurveGainDb (level, 1.0f), -10.0f, 0.05f);
    // The blend is made in dB: outputs of -11.5 and -30 dB meet at -20.75, a gain of -0.75 dB.
    // Averaging the linear gains would give about +3.5 dB instead.
    EXPECT_NEAR (contour.getCurveGainDb (level, 0.5f), 0.5f * (8.5f - 10.0f), 0.05f);
}

TEST (TessalineContour, SegmentsAreFlatOutsideStraightOrBent)
{
    TessalineContour contour;
    setPoints (contour, 0, { { -40.0f, -30.0f }, { -10.0f, -6.0f } });
    // evaluateBank takes and returns positions from 0 to 1 over -60 to 0 dB; -25 dB goes in as
    // 0.583, and -18 dB comes out as 0.7.
    auto eval = [&] (float db) { return contour.evaluateBank ((db + 60.0f) / 60.0f, 0) * 60.0f - 60.0f; };

    // Flat ends, also when the end points are not at -60 or 0 dB.
    EXPECT_NEAR (eval (-60.0f), -30.0f, 1.0e-4f);
    EXPECT_NEAR (eval (-45.0f), -30.0f, 1.0e-4f);
    EXPECT_NEAR (eval (-5.0f), -6.0f, 1.0e-4f);
    EXPECT_NEAR (eval (0.0f), -6.0f, 1.0e-4f);

    // A bend of 0.5 is a straight line whatever the type: -25 dB is midway from -40 to -10, so the
    // output is midway from -30 to -6, at -18 dB.
    for (int type : { 0, 1, 7 })
    {
        point (contour, 0, 0).curveType = type;
        point (contour, 0, 0).curve_y = 0.5f;
        EXPECT_NEAR (eval (-25.0f), -18.0f, 1.0e-3f) << "curveType " << type;
    }

    // A bend above 0.5 reaches the next point's level sooner; below, later.
    point (contour, 0, 0).curveType = 1;
    point (contour, 0, 0).curve_y = 0.9f;
    EXPECT_GT (eval (-25.0f), -18.0f + 3.0f);
    point (contour, 0, 0).curve_y = 0.1f;
    EXPECT_LT (eval (-25.0f), -18.0f - 3.0f);
    // The bend of 0.1 is still set here: it shapes the way between two points but must not move
    // the points.
    EXPECT_NEAR (eval (-40.0f), -30.0f, 1.0e-4f);
    EXPECT_NEAR (eval (-10.0f), -6.0f, 1.0e-4f);
}

TEST (TessalineContour, EveryTableEntryFollowsTheBankAndStaysFinite)
{
    TessalineContour contour;
    setPoints (contour, 0, { { -60.0f, -50.0f }, { -35.0f, -40.0f }, { -12.0f, -2.0f } });
    point (contour, 0, 1).curve_y = 0.8f;
    // Bends that are not a number or absurdly large, on the points that open bank B's two
    // segments. The table must still hold finite levels within range.
    point (contour, 1, 0).curve_y = std::numeric_limits<float>::quiet_NaN();
    point (contour, 1, 1).curve_y = 1.0e30f;
    contour.refillCurveTable (0);
    contour.refillCurveTable (1);

    for (int i = 0; i < TessalineContour::curveTableSize; i += 37)
    {
        // Asks for levels that fall on table entries, so interpolation adds no error of its own
        // and the small tolerance can hold. Steps of 37 keep the run short.
        const float x = (float) i / (float) (TessalineContour::curveTableSize - 1);
        const float inputDb = -60.0f + 60.0f * x;
        const float expectedOutDb = contour.evaluateBank (x, 0) * 60.0f - 60.0f;
        EXPECT_NEAR (contour.getCurveGainDb (dbToLevel (inputDb), 0.0f), expectedOutDb - inputDb, 2.0e-3f) << "entry " << i;

        const float gainB = contour.getCurveGainDb (dbToLevel (inputDb), 1.0f);
        EXPECT_TRUE (std::isfinite (gainB));
        EXPECT_LE (gainB + inputDb, 1.0e-3f); // output level stays in -60..0 dB
        EXPECT_GE (gainB + inputDb, -60.001f);
    }
}

TEST (TessalineContour, AnEmptyBankIsTheIdentity)
{
    TessalineContour contour;
    {
        const juce::ScopedLock sl (contour.getBankLock (0));
        // Clears the points but not the table, which keeps the default curve until the refill
        // below.
        contour.getPoints (0).clear();
    }
    contour.refillCurveTable (0);

    for (float db : { -80.0f, -60.0f, -33.0f, -3.0f, 0.0f, 6.0f })
        EXPECT_NEAR (contour.getCurveGainDb (dbToLevel (db), 0.0f), 0.0f, 1.0e-3f) << db;
}

TEST (TessalineContour, BlendedCurveGivesTheTablesGainsAndFollowsNewTables)
{
    TessalineContour contour;
    setPoints (contour, 1, { { -60.0f, -60.0f }, { -30.0f, -45.0f }, { 0.0f, -12.0f } });
    // One object serves all the checks below, so whatever it keeps from an earlier update has to
    // be replaced when the tables or the morph change.
    TessalineContour::BlendedCurve curve;

    std::vector<float> levels;
    // Gives 276 levels from -90 to 11.75 dB, past both ends of the table. With the five added
    // below that makes 281: 70 groups of four and one left over.
    for (float db = -90.0f; db <= 12.0f; db += 0.37f)
        levels.push_back (dbToLevel (db));
    // Zero, a negative level, NaN and a number below the smallest normal float: none has a
    // logarithm to rely on, and the fast path must treat them as the tables do.
    levels.insert (levels.end(), { 0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 1.0e-42f });
    levels.push_back (0.25f); // an odd count leaves a partly filled group of four
    std::vector<float> gains (levels.size());

    auto expectTablesGains = [&] (const TessalineContour::Tables& tables, float morph, const char* what)
    {
        curve.update (tables, morph);
        curve.getGains (levels.data(), gains.data(), (int) levels.size());

        for (size_t i = 0; i < levels.size(); ++i)
        {
            // The tables answer in dB and the blended curve in linear gain, so the reference is
            // converted. The tolerance is relative, and equally strict for small and large gains.
            const float expected = std::pow (10.0f, tables.getCurveGainDb (levels[i], morph) / 20.0f);
            ASSERT_NEAR (gains[i], expected, 3.0e-6f * expected) << what << ", morph " << morph << ", level " << levels[i];
        }
    };

    // Ends with 0.3 on purpose: the check after the refill uses the same morph, so the new table
    // is the only thing that has changed.
    for (float morph : { 0.0f, 1.0f, 0.3f })
        expectTablesGains (contour.acquireTables(), morph, "default and drawn banks");

    // A refilled table is a new one: at the same morph the blend must not keep the old curve.
    setPoints (contour, 0, { { -60.0f, -20.0f }, { 0.0f, -20.0f } });
    expectTablesGains (contour.acquireTables(), 0.3f, "after a refill");
    // Empty tables must be accepted too, and give the same gains as Tables itself does without
    // them.
    expectTablesGains ({}, 0.5f, "without tables");
}

//==============================================================================
TEST (TessalineContour, BanksRoundTripThroughTheirState)
{
    TessalineContour source;
    setPoints (source, 0, { { -50.0f, -45.0f }, { -30.0f, -10.0f }, { -20.0f, -8.0f }, { -5.0f, -1.0f } });
    // Each property is changed on a different point, so one that is lost or stored with the wrong
    // point shows up below.
    point (source, 0, 1).curve_y = 0.75f;
    point (source, 0, 2).active = true;
    point (source, 0, 2).curve_x = 0.25f;
    point (source, 0, 3).curveType = 0;
    setPoints (source, 1, { { -60.0f, -20.0f }, { 0.0f, -20.0f } });
    // Points were changed after setPoints had filled the table; without this the source would
    // answer with the old curve in the comparison at the end.
    source.refillCurveTable (0);

    juce::ValueTree state ("extra");
    source.saveBanks (state);
    EXPECT_EQ ((int) state.getProperty ("numCntlPoints"), 4);
    EXPECT_EQ ((int) state.getProperty ("numCntlPointsB"), 2);
    // The banks share one tree and are told apart by name: cntl0, cntl1 and so on for bank A,
    // cntlB0, cntlB1 for bank B.
    EXPECT_TRUE (state.getChildWithName ("cntlB1").isValid());

    TessalineContour loaded;
    loaded.loadBanks (state);
    ASSERT_EQ (loaded.getNumPoints (0), 4);
    ASSERT_EQ (loaded.getNumPoints (1), 2);
    EXPECT_FLOAT_EQ (point (loaded, 0, 1).curve_y, 0.75f);
    EXPECT_TRUE (point (loaded, 0, 2).active);
    EXPECT_FLOAT_EQ (point (loaded, 0, 2).curve_x, 0.25f);
    EXPECT_EQ (point (loaded, 0, 3).curveType, 0);

    // The loaded contour gets no refill from the test, so loadBanks has to build both tables
    // itself.
    for (float db : { -70.0f, -40.0f, -25.0f, -12.0f, 0.0f })
        for (float morph : { 0.0f, 0.3f, 1.0f })
            EXPECT_NEAR (loaded.getCurveGainDb (dbToLevel (db), morph), source.getCurveGainDb (dbToLevel (db), morph), 1.0e-4f);
}

TEST (TessalineContour, StoredCountsOutsideTheLimitsKeepTheBank)
{
    struct Case { juce::var count; int expectedPoints; };
    // Counts from 1 to 64 are accepted; others leave the default three points. A 3 here therefore
    // stands for a refused count, and no accepted count in the table may be 3.
    const Case cases[] = { { juce::var(), 3 }, { 0, 3 }, { -5, 3 }, { 65, 3 }, { 100000, 3 }, { 1, 1 }, { 5, 5 }, { 64, 64 } };

    for (const auto& c : cases)
    {
        TessalineContour contour;
        juce::ValueTree state ("extra");

        // The void case leaves the property out altogether, as a state without a count would.
        if (! c.count.isVoid())
            state.setProperty ("numCntlPoints", c.count, nullptr);

        // Only the first two points are stored: the rest come up at 0 dB in and out.
        ContourPoint stored;
        stored.setLevels (-50.0f, -40.0f);
        stored.saveState (state.getOrCreateChildWithName ("cntl0", nullptr));
        stored.setLevels (-30.0f, -12.0f);
        stored.saveState (state.getOrCreateChildWithName ("cntl1", nullptr));

        std::size_t allocations = 0;
        {
            // Its scope holds just loadBanks, and the count is read before it closes, so the setup
            // around it is not included.
            testing_support::ScopedAllocationCounter counter;
            contour.loadBanks (state);
            allocations = counter.count();
        }

        const juce::String label = c.count.toString();
        EXPECT_EQ (contour.getNumPoints (0), c.expectedPoints) << label;
        EXPECT_EQ (contour.getNumPoints (1), 3) << label; // no count for bank B
        // A count of 100000 has to be refused before points are made for it; building them all
        // first would break this limit.
        EXPECT_LT (allocations, 100000u) << label;

        // Kept: the default curve; one point: flat at -40 dB; more: -12 dB at -30 rising to 0 dB at 0.
        const float expected = c.expectedPoints == 3 ? 8.5f : c.expectedPoints == 1 ? -40.0f + 20.0f : -8.0f + 20.0f;
        // At -20 dB in, a line from -12 dB at -30 to 0 dB at 0 gives -8 dB, a gain of 12 dB.
        EXPECT_NEAR (contour.getCurveGainDb (dbToLevel (-20.0f), 0.0f), expected, 0.05f) << label;
    }
}

TEST (TessalineContour, LoadedPointsAreSortedAndHeldInsideTheirRange)
{
    // A point whose stored range and value lie outside -60..0 dB, stored before a lower one.
    ContourPoint wide;
    // The ranges are widened before the values are set, so that 10 and -90 dB are stored as such
    // and not clamped on the way in.
    wide.in_dB.setRange (-120.0f, 20.0f);
    wide.out_dB.setRange (-120.0f, 20.0f);
    wide.in_dB.setUnnormalisedValue (10.0f);
    wide.out_dB.setUnnormalisedValue (-90.0f);

    ContourPoint low;
    low.setLevels (-50.0f, -20.0f);

    juce::ValueTree state ("extra");
    state.setProperty ("numCntlPoints", 2, nullptr);
    wide.saveState (state.getOrCreateChildWithName ("cntl0", nullptr));
    low.saveState (state.getOrCreateChildWithName ("cntl1", nullptr));

    TessalineContour contour;
    contour.loadBanks (state);
    ASSERT_EQ (contour.getNumPoints (0), 2);

    for (int i = 0; i < 2; ++i)
        for (auto* p : { &point (contour, 0, i).in_dB, &point (contour, 0, i).out_dB })
        {
            // The stored range of -120 to 20 dB must not survive the load, or a later edit could
            // leave the span of the table.
            EXPECT_FLOAT_EQ (p->getCurrentRange().start, -60.0f);
            EXPECT_FLOAT_EQ (p->getCurrentRange().end, 0.0f);
        }

    // The low point was stored second but comes first after loading. The wide one ends at 0 dB in
    // and -60 dB out, the nearest allowed values to 10 and -90.
    EXPECT_NEAR (point (contour, 0, 0).in_dB.getModulatedValue(), -50.0f, 1.0e-3f);
    EXPECT_NEAR (point (contour, 0, 1).in_dB.getModulatedValue(), 0.0f, 1.0e-3f);
    EXPECT_NEAR (point (contour, 0, 1).out_dB.getModulatedValue(), -60.0f, 1.0e-3f);

    // -20 dB out at -50 dB in, falling to -60 dB out at 0 dB in.
    EXPECT_NEAR (contour.getCurveGainDb (dbToLevel (-25.0f), 0.0f), -40.0f + 25.0f, 0.05f);
}

} // namespace tessaline_contour_tests
