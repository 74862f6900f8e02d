/*
 * Checks the transfer curve, the scrolling history and the crossover band, first through their
 * static scale functions and then through simulated mouse, keys and paints. Gestures go to a
 * component, which changes the processor; the tests then read the processor back, under its bank
 * lock where contour points are concerned. After edits to a bank they also compare the table the
 * audio thread plays from with a direct evaluation of the points. The history tests fill the
 * processor's queues by hand and need the shared transport playing, as a stopped one freezes the
 * graph.
 */
#include "PanelTestSupport.h"
#include "effects/dynamics/TessalineTestSupport.h"

#include "effects/dynamics/TessalineAP.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"
#include "ui/effects/CurveGraph.h"
#include "ui/effects/EditorViewSettings.h"
#include "ui/effects/HistoryGraph.h"
#include "ui/effects/TessalineUI.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessaline_graph_tests
{
namespace
{
using namespace panel_testing;

// Used as an input only. It compares unequal even to itself, so expected results have to be
// finite.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// Each pair is input level, then output level, in dB, the same order in which levelsOf returns
// them.
void setBank (TessalineAP& fx, int bank, std::initializer_list<std::pair<float, float>> levels)
{
    effect_testing::setBankLevels (fx.getContour(), bank, levels);
}

// Copies the points out while the bank is locked, so callers can compare and index the result
// without holding the lock.
std::vector<std::pair<float, float>> levelsOf (TessalineAP& fx, int bank)
{
    auto& contour = fx.getContour();
    const juce::ScopedLock sl (contour.getBankLock (bank));
    std::vector<std::pair<float, float>> v;

    for (auto* p : contour.getPoints (bank))
        v.emplace_back (p->in_dB.getModulatedValue(), p->out_dB.getModulatedValue());

    return v;
}

/** Every table entry the audio thread reads equals the processor's evaluation of the bank. */
void expectTableFollowsEvaluation (TessalineAP& fx, int bank)
{
    // Steps of seven sample the whole range from -60 to 0 dB without testing each entry.
    for (int i = 0; i < TessalineContour::curveTableSize; i += 7)
    {
        // The entry's place becomes a level and then an amplitude: halfway is 0.5, -30 dB, about
        // 0.0316.
        const float share = (float) i / (float) (TessalineContour::curveTableSize - 1);
        const float level = -60.0f + 60.0f * share;
        const float amplitude = std::pow (10.0f, level / 20.0f);
        // getCurveGainDb gives the change in level, so the input level is added to get the output.
        // evaluateBank works in shares of the range instead, and its result is scaled back to dB
        // before the two are compared.
        const float played = level + fx.getCurveGainDb (amplitude, (float) bank);
        const float evaluated = -60.0f + 60.0f * fx.evaluateBank (share, bank);
        ASSERT_NEAR (played, evaluated, 0.02f) << "bank " << bank << " entry " << i;
    }
}

// Points with equal inputs count as sorted, since only a later point with a smaller input breaks
// the order.
bool sortedByInput (const std::vector<std::pair<float, float>>& v)
{
    return std::is_sorted (v.begin(), v.end(), [] (auto& a, auto& b) { return a.first < b.first; });
}

// A square graph of 300 pixels on a processor with its own default points. The members are built
// in the order written: the graph keeps a pointer to the processor, so it has to stay below it,
// which also makes it go first on destruction.
struct CurveGraphTest : public ::testing::Test
{
    CurveGraphTest() { graph.setSize (size, size); }

    // Turns a pair of levels into the pixel where the graph puts it, so that gestures can be
    // written in dB.
    juce::Point<float> at (float inDb, float outDb) const
    {
        return { CurveGraph::levelToX (inDb, (float) size), CurveGraph::levelToY (outDb, (float) size) };
    }

    static constexpr int size = 300;
    ScopedDefaultStyleSheet sheet;
    ScopedSharedTransport transport { 48000.0, 120.0, 4 };
    TessalineAP fx;
    CurveGraph graph { &fx };
};
} // namespace

//==============================================================================
TEST (CurveGraphScale, LevelsRoundTripThroughPixelsAndClampAtTheEnds)
{
    constexpr float w = 400.0f, h = 250.0f;

    for (const float level : { 0.0f, -0.5f, -3.0f, -10.0f, -20.0f, -40.0f, -59.5f, -60.0f })
    {
        // Going to pixels and back must return the same level, otherwise a point would creep each
        // time it is dragged.
        EXPECT_NEAR (CurveGraph::xToLevel (CurveGraph::levelToX (level, w), w), level, 1.0e-3f) << level;
        EXPECT_NEAR (CurveGraph::yToLevel (CurveGraph::levelToY (level, h), h), level, 1.0e-3f) << level;
    }

    struct Case
    {
        float level, x, y;
    };

    // -60 dB input at the left, 0 dB output at the top; beyond the range and NaN sit on the ends.
    for (const auto& c : { Case { 0.0f, w, 0.0f }, Case { -60.0f, 0.0f, h }, Case { 6.0f, w, 0.0f }, Case { -100.0f, 0.0f, h },
                           Case { notANumber, 0.0f, h }, Case { -30.0f, w * (1.0f - std::pow (0.5f, 2.0f / 3.0f)), h * std::pow (0.5f, 2.0f / 3.0f) } })
    {
        // The -30 dB case shows the bend of the scale. It is half of the range, and 0.5 to the
        // power 2/3 is about 0.63, so x is 400 * 0.37 = 148 and y is 250 * 0.63 = 157.5. The
        // louder half of the range gets the larger part of both axes.
        EXPECT_NEAR (CurveGraph::levelToX (c.level, w), c.x, 1.0e-3f) << c.level;
        EXPECT_NEAR (CurveGraph::levelToY (c.level, h), c.y, 1.0e-3f) << c.level;
    }

    // Pixels outside the graph clamp as levels do, so a drag that leaves the component still
    // yields a level between -60 and 0 dB.
    EXPECT_FLOAT_EQ (CurveGraph::xToLevel (-5.0f, w), -60.0f);
    EXPECT_FLOAT_EQ (CurveGraph::xToLevel (w + 5.0f, w), 0.0f);
    EXPECT_FLOAT_EQ (CurveGraph::yToLevel (notANumber, h), -60.0f);
}

TEST (CurveGraphLayout, StartsOnTheBankThatPlaysAndWaitsForAUsableSize)
{
    ScopedDefaultStyleSheet sheet;

    struct Case
    {
        bool bankB;
        int width, height, expectedBank;
    };

    for (const auto& c : { Case { false, 300, 300, 0 }, Case { true, 300, 300, 1 }, Case { true, 29, 29, -1 }, Case { false, 1, 1, -1 },
                           Case { true, 30, 30, 1 } })
    {
        // Every case starts with a new processor and graph, and the bank is chosen before the
        // graph exists. 30 pixels a side is the smallest size that works here; at 29 no bank is
        // shown, whichever one plays.
        TessalineAP fx;
        fx.setBankB (c.bankB);
        CurveGraph graph (&fx);
        graph.setSize (c.width, c.height);
        EXPECT_EQ (graph.getShownBank(), c.expectedBank) << c.bankB << " " << c.width;
        EXPECT_EQ ((bool) fx.getStateProperty ("bankB", false), c.bankB) << "the graph never writes the bank";
    }
}

TEST_F (CurveGraphTest, ASinglePointBankIsFlatAtItsOutputLevel)
{
    // One point gives no segment to interpolate, so its output level has to hold for every input.
    setBank (fx, 0, { { -30.0f, -12.0f } });
    graph.rebuildCurve();
    ASSERT_TRUE (graph.hasCurve());

    juce::Path::Iterator it (graph.getCurvePath());
    int lines = 0;

    while (it.next())
        if (it.elementType == juce::Path::Iterator::lineTo)
        {
            ++lines;
            EXPECT_NEAR (it.y1, CurveGraph::levelToY (-12.0f, (float) size), 0.01f);
        }

    // Without this count the test would pass on a path with no lines, because the check in the
    // loop would never run.
    EXPECT_GT (lines, 50);
    expectTableFollowsEvaluation (fx, 0);
}

TEST_F (CurveGraphTest, DraggedPointsAndBentSegmentsStaySortedAndTheTableFollowsTheEvaluation)
{
    setBank (fx, 0, { { -60.0f, -60.0f }, { -40.0f, -20.0f }, { -20.0f, -10.0f }, { 0.0f, -3.0f } });
    graph.rebuildCurve();

    // The second point dragged past its right-hand neighbour.
    const auto start = at (-40.0f, -20.0f);
    press (graph, start);
    ASSERT_EQ (graph.getSelectedIndex(), 1);
    // The first step stays left of the neighbour at -20 dB and the second crosses it. Both go on
    // from the same press, so the drag has to follow its point through the change of order.
    dragTo (graph, start, at (-25.0f, -30.0f));
    dragTo (graph, start, at (-10.0f, -30.0f));
    release (graph, start, at (-10.0f, -30.0f));

    auto levels = levelsOf (fx, 0);
    ASSERT_EQ (levels.size(), 4u);
    EXPECT_TRUE (sortedByInput (levels));
    // The bank now reads -60, -20, -10, 0: the dragged point has moved from index 1 to 2, and the
    // selection went with it.
    EXPECT_EQ (graph.getSelectedIndex(), 2);
    EXPECT_NEAR (levels[2].first, -10.0f, 0.1f);
    EXPECT_NEAR (levels[2].second, -30.0f, 0.1f);
    expectTableFollowsEvaluation (fx, 0);

    // A drag that starts between two points bends their segment.
    const auto between = at (-30.0f, -45.0f);
    press (graph, between);
    EXPECT_EQ (graph.getSelectedIndex(), -1);
    dragTo (graph, between, at (-20.0f, -50.0f));
    {
        // The bend of a segment is stored in the point at its left end, here point 0, and 0.5 is
        // the value it must have left. The lock covers just this read.
        const juce::ScopedLock sl (fx.getContour().getBankLock (0));
        EXPECT_NE (fx.getContour().getPoints (0)[0]->curve_y, 0.5f);
    }
    expectTableFollowsEvaluation (fx, 0);
    EXPECT_TRUE (sortedByInput (levelsOf (fx, 0)));
}

TEST_F (CurveGraphTest, DoubleClicksAddAndRemovePointsWithinTheStoredLimits)
{
    const auto empty = at (-20.0f, -45.0f);
    // No bank is set up here, so the click adds a fourth point to the three the processor starts
    // with.
    doubleClick (graph, empty);
    auto levels = levelsOf (fx, 0);
    ASSERT_EQ (levels.size(), 4u);
    // Checked before the index is used: -1 cast to size_t would read far outside the vector.
    ASSERT_GE (graph.getSelectedIndex(), 0);
    EXPECT_NEAR (levels[(size_t) graph.getSelectedIndex()].first, -20.0f, 0.1f);
    EXPECT_NEAR (levels[(size_t) graph.getSelectedIndex()].second, -45.0f, 0.1f);
    EXPECT_TRUE (sortedByInput (levels));
    expectTableFollowsEvaluation (fx, 0);

    // The same spot now holds the point just added, so the same gesture removes it and clears the
    // selection.
    doubleClick (graph, empty);
    EXPECT_EQ (levelsOf (fx, 0).size(), 3u) << "a second double click deletes it";
    EXPECT_EQ (graph.getSelectedIndex(), -1);

    struct Case
    {
        int points;
        bool onPoint;
        size_t expected;
    };

    // A full bank takes no more points; the last point of a bank stays.
    for (const auto& c : { Case { 64, false, 64 }, Case { 63, false, 64 }, Case { 1, true, 1 }, Case { 2, true, 1 } })
    {
        {
            // The points are replaced directly, under the lock, and the lock is released before
            // the table is refilled.
            const juce::ScopedLock sl (fx.getContour().getBankLock (0));
            auto& points = fx.getContour().getPoints (0);
            points.clear();

            // Steps of 0.9 dB keep even 64 points in rising order and inside the range: the last
            // one lands at -59 + 0.9 * 63 = -2.3 dB.
            for (int i = 0; i < c.points; ++i)
                points.add (new ContourPoint())->setLevels (-59.0f + 0.9f * (float) i, -59.0f + 0.9f * (float) i);
        }

        // Writing to the points directly bypasses the graph's own editing, so table and curve are
        // both brought up to date before a position is asked for.
        fx.refillCurveTable (0);
        graph.rebuildCurve();
        // The points lie on the diagonal from bottom left to top right, so the top left corner is
        // clear of them.
        const auto target = c.onPoint ? graph.getPointPosition (0) : juce::Point<float> (5.0f, 5.0f);
        doubleClick (graph, target);
        EXPECT_EQ (levelsOf (fx, 0).size(), c.expected) << c.points << " " << c.onPoint;

        // And the keys stop at the last point too.
        press (graph, graph.getPointPosition (0));
        key (graph, juce::KeyPress (juce::KeyPress::deleteKey));
        // The cases arrive here with 64 points or with one, so the bound only says that a bank is
        // never emptied.
        EXPECT_GE (levelsOf (fx, 0).size(), 1u);
    }
}

TEST_F (CurveGraphTest, OnlyDeleteAndBackspaceAreTakenAndNeedASelection)
{
    const auto before = levelsOf (fx, 0);

    // A key that returns false is offered on to the parent components, so shortcuts outside the
    // graph keep working while it has the focus.
    for (const auto& k : { juce::KeyPress (juce::KeyPress::spaceKey), juce::KeyPress (juce::KeyPress::leftKey), juce::KeyPress (juce::KeyPress::upKey),
                           juce::KeyPress ('a'), juce::KeyPress (juce::KeyPress::returnKey) })
        EXPECT_FALSE (key (graph, k)) << k.getTextDescription();

    press (graph, { 150.0f, 5.0f }); // nothing there
    // Delete counts as handled even when nothing is selected, so it does not travel on to
    // something else.
    EXPECT_TRUE (key (graph, juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_EQ (levelsOf (fx, 0), before) << "Delete without a selection changes nothing";

    struct Case
    {
        int key;
        size_t left;
    };

    // The two cases build on each other: three points become two, then one. Point 0 is selected
    // anew each time, as a deletion moves the next point into its place.
    for (const auto& c : { Case { juce::KeyPress::deleteKey, 2 }, Case { juce::KeyPress::backspaceKey, 1 } })
    {
        press (graph, graph.getPointPosition (0));
        ASSERT_EQ (graph.getSelectedIndex(), 0);
        EXPECT_TRUE (key (graph, juce::KeyPress (c.key)));
        EXPECT_EQ (levelsOf (fx, 0).size(), c.left);
        expectTableFollowsEvaluation (fx, 0);
    }
}

TEST_F (CurveGraphTest, AStateLoadDuringADragDropsTheSelection)
{
    TessalineAP other;
    setBank (other, 0, { { -50.0f, -50.0f }, { -10.0f, -5.0f } });
    juce::ValueTree saved ("extra");
    other.saveExtraState (saved);
    // Read from the other processor before any gesture, as the exact levels the bank must still
    // have after the drag.
    const auto loaded = levelsOf (other, 0);

    const auto start = at (-40.0f, -20.0f);

    // The first round loads the state without telling the graph, the second also calls its
    // listener. In both the selection has to go, since the selected point belonged to the bank
    // that was replaced.
    for (const bool told : { false, true })
    {
        press (graph, start);
        ASSERT_EQ (graph.getSelectedIndex(), 1);
        fx.loadExtraState (saved);

        if (told)
            graph.changeListenerCallback (&fx);

        EXPECT_EQ (graph.getSelectedIndex(), -1);
        // The drag goes on from the press made before the load, the moment when a remembered point
        // or index would no longer fit the bank.
        dragTo (graph, start, at (-5.0f, -5.0f));
        EXPECT_EQ (levelsOf (fx, 0), loaded) << "the drag moved no loaded point; told " << told;
        // Brings back a point at -40, -20 with index 1, which the press at the start of the next
        // round expects.
        setBank (fx, 0, { { -60.0f, -60.0f }, { -40.0f, -20.0f }, { 0.0f, -3.0f } });
        graph.rebuildCurve();
    }
}

TEST_F (CurveGraphTest, MorphCurveOnlyBetweenTheBanksAndGhostOnlyWithTheMorphOn)
{
    setBank (fx, 1, { { -60.0f, -60.0f }, { 0.0f, 0.0f } });
    auto& morph = *fx.getParam (TessalineAP::morphIndex);

    struct Case
    {
        float morph;
        bool active, drawn;
    };

    // At 0 and 100 the morph sits on one of the banks, so no curve between them is drawn. The last
    // case leaves the morph off, which is the state the ghost checks below rely on.
    for (const auto& c : { Case { 0.0f, true, false }, Case { 100.0f, true, false }, Case { 50.0f, true, true }, Case { 50.0f, false, false } })
    {
        morph.setUnnormalisedValue (c.morph);
        morph.setActive (c.active);
        // The result is asked for after a paint, because both changes above have to reach the
        // drawing first.
        paintOf (graph);
        EXPECT_EQ (graph.drewMorphCurve(), c.drawn) << c.morph << " " << c.active;
    }

    // The ghost is bank B's curve, kept while hidden.
    EXPECT_FALSE (graph.getGhostPath().isEmpty());
    EXPECT_TRUE (graph.getGhostPath().getBounds().getHeight() > 0.0f);
}

TEST_F (CurveGraphTest, DotPairsStayTogetherAndNonFiniteValuesAreHarmless)
{
    // Two queues filled unevenly, as a paint may find them.
    feedQueue (*fx.detectorQueue, { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f });
    // Three pairs can be formed, which leaves 0.4 and 0.5 waiting in the detector queue. The next
    // feed gives them their partners, so the second paint also finds three pairs, the last one not
    // a number.
    feedQueue (*fx.curveOutQueue, { 0.1f, 0.2f, 0.3f });
    paintOf (graph);
    EXPECT_EQ (graph.getLastPairCount(), 3);
    feedQueue (*fx.curveOutQueue, { 0.4f, 0.5f, notANumber });
    feedQueue (*fx.detectorQueue, { notANumber });
    paintOf (graph);
    EXPECT_EQ (graph.getLastPairCount(), 3);

    const auto& trail = graph.getTrail();

    // Equal values were fed to both queues, so any slip between them would show as unequal
    // entries. The sixth pair is left out, as a NaN never equals another.
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ (trail.getInputRing()[(size_t) i], trail.getOutputRing()[(size_t) i]) << "pair " << i;
}

//==============================================================================
TEST (HistoryGraphScale, LevelAndGainRowsHaveTheirEnds)
{
    constexpr float h = 400.0f, s = 0.15f;

    struct Case
    {
        float db, levelY, gainY;
    };

    // Level area from 70 to 390, gain area 0..60: +60 dB at 4, 0 dB at 24, -60 dB at 44.
    for (const auto& c : { Case { 0.0f, 70.0f, 24.0f }, Case { -60.0f, 390.0f, 44.0f }, Case { 60.0f, 70.0f, 4.0f }, Case { -100.0f, 390.0f, 44.0f },
                           Case { 200.0f, 70.0f, 4.0f }, Case { notANumber, 390.0f, 24.0f } })
    {
        // The two scales treat NaN differently: a level falls to the bottom at 390, while a gain
        // goes to the 0 dB line at 24, as if nothing had changed.
        EXPECT_NEAR (HistoryGraph::levelToY (c.db, h, s), c.levelY, 1.0e-3f) << c.db;
        EXPECT_NEAR (HistoryGraph::gainToY (c.db, h, s), c.gainY, 1.0e-3f) << c.db;
    }

    // The same power as the curve graph: -30 dB sits where the curve graph puts it.
    EXPECT_NEAR (HistoryGraph::levelToY (-30.0f, h, s), 70.0f + 320.0f * std::pow (0.5f, 2.0f / 3.0f), 1.0e-3f);
}

TEST (HistoryGraphSettings, StoredValuesAreReadInRangeWhateverTheirType)
{
    struct Case
    {
        juce::var stored;
        float separator;
    };

    // Numbers outside 0.1 to 0.7 are clamped, so 0.05 becomes 0.1 and 0.9 becomes 0.7. Text that
    // holds a number is read as one, while "wide" and NaN fall back to 0.15.
    for (const auto& c : { Case { 0.3, 0.3f }, Case { 0.05, 0.1f }, Case { 0.9, 0.7f }, Case { "0.4", 0.4f }, Case { "wide", 0.15f },
                           Case { "", 0.15f }, Case { juce::var(), 0.15f }, Case { std::numeric_limits<double>::quiet_NaN(), 0.15f } })
        EXPECT_FLOAT_EQ (HistoryGraph::readSeparator (c.stored), c.separator) << c.stored.toString();

    struct Flag
    {
        juce::var stored;
        bool on;
    };

    // Text is judged by what it says: "false" and "0" switch the display off, "yes" leaves it on.
    for (const auto& c : { Flag { true, true }, Flag { false, false }, Flag { 0, false }, Flag { "false", false }, Flag { "0", false },
                           Flag { "yes", true }, Flag { "", true } })
        EXPECT_EQ (HistoryGraph::readInfoEnabled (c.stored), c.on) << c.stored.toString();
}

// The graph is held by a pointer so that it can be built after the stored view keys are reset, and
// so that a test can destroy it early and look at what remains.
struct HistoryGraphTest : public testing_support::TempDataFolderTest
{
    HistoryGraphTest()
    {
        // The keys come first: a graph takes its separator and its scales from them when it is
        // built.
        resetViewKeys();
        graph = std::make_unique<HistoryGraph> (&fx);
        graph->setSize (400, 300);
        // A stopped transport freezes the history, so without this no test would see a column
        // drawn.
        transport.setPlaying (true, 0.0);
    }

    ~HistoryGraphTest() override
    {
        // The graph is destroyed before the keys are reset, so nothing it does on the way out can
        // change them again.
        graph.reset();
        resetViewKeys();
    }

    static void resetViewKeys()
    {
        EditorViewSettings settings ("Tessaline");
        settings.set ("infoEnabled", true);
        settings.set ("graph_separator_prop", 0.15f);
    }

    // Each queue gets its own level, so a mix-up between queues shows in the columns. They also
    // agree with each other: -20 dB in with -10 dB gain gives -30 dB out. The counts may differ,
    // to imitate a paint that falls between two writes.
    void feedAll (int input, int output, int gain)
    {
        feedQueue (*fx.inputHistoryQueue, std::vector<float> ((size_t) input, -20.0f));
        feedQueue (*fx.outputHistoryQueue, std::vector<float> ((size_t) output, -30.0f));
        feedQueue (*fx.gainHistoryQueue, std::vector<float> ((size_t) gain, -10.0f));
    }

    ScopedDefaultStyleSheet sheet;
    ScopedSharedTransport transport { 48000.0, 120.0, 4 };
    TessalineAP fx;
    std::unique_ptr<HistoryGraph> graph;
};

TEST_F (HistoryGraphTest, TakesTheSameCountFromEachQueueAndWaitsForTen)
{
    graph->renderHistory(); // the first full redraw

    // Nine values in each queue are one short of the ten the graph waits for, so they stay where
    // they are.
    feedAll (9, 9, 9);
    EXPECT_EQ (graph->renderHistory(), 0);
    EXPECT_EQ (graph->getRenderer().getWriteIndex(), 0);

    feedAll (1, 20, 0);
    // Ten input values, but only nine gain values: nine columns of each.
    EXPECT_EQ (graph->renderHistory(), 9);
    EXPECT_EQ (graph->getRenderer().getWriteIndex(), 9);
    // What had no partner stays queued for a later frame: one input value of ten and 20 output
    // values of 29.
    EXPECT_EQ (fx.inputHistoryQueue->getNumReady(), 1);
    EXPECT_EQ (fx.outputHistoryQueue->getNumReady(), 20);
    EXPECT_EQ (fx.gainHistoryQueue->getNumReady(), 0);

    for (int j = 0; j < 9; ++j)
    {
        EXPECT_FLOAT_EQ (graph->getRenderer().inputAt (j), -20.0f);
        EXPECT_FLOAT_EQ (graph->getRenderer().outputAt (j), -30.0f);
        EXPECT_FLOAT_EQ (graph->getRenderer().gainAt (j), -10.0f);
    }

}

TEST_F (HistoryGraphTest, ReadsTheOutputStripsLevelOnlyWhileItShows)
{
    // The graph's band glows with the output level, which it reads only while on the screen:
    // on a hidden tab it leaves the strip, and with it the slot, idle.
    juce::Component tab;
    tab.setSize (400, 300);
    tab.addAndMakeVisible (*graph);
    EXPECT_FALSE (fx.getOutputStrip().isRead()) << "not on the screen yet";

    // A component shows only when it has a window and every parent is visible, and a new component
    // starts hidden, so both calls are needed.
    tab.addToDesktop (0);
    tab.setVisible (true);
    ASSERT_TRUE (graph->isShowing());
    EXPECT_TRUE (fx.getOutputStrip().isRead());

    // Only the parent is hidden. The graph's own visible flag does not change, so it has to notice
    // what happens above it.
    tab.setVisible (false);
    EXPECT_FALSE (fx.getOutputStrip().isRead()) << "its tab is hidden";

    tab.setVisible (true);
    EXPECT_TRUE (fx.getOutputStrip().isRead()) << "shown again";

    // The tab is still on the desktop and visible, so the release seen here comes from the graph's
    // destruction, not from hiding.
    graph.reset();
    EXPECT_FALSE (fx.getOutputStrip().isRead()) << "closed";
    tab.removeFromDesktop();
}

TEST_F (HistoryGraphTest, FrozenWhileTheTransportStops)
{
    graph->renderHistory();
    transport.setPlaying (false, 0.0);
    feedAll (50, 50, 50);
    EXPECT_EQ (graph->renderHistory(), 0);
    EXPECT_EQ (fx.inputHistoryQueue->getNumReady(), 50) << "nothing taken while stopped";

    // The values fed during the stop waited in the queues, and all 50 columns appear in the first
    // frame after the restart.
    transport.setPlaying (true, 0.0);
    EXPECT_EQ (graph->renderHistory(), 50);
}

TEST_F (HistoryGraphTest, AResizeRestartsTheRingsAndTheirWriteIndex)
{
    graph->renderHistory();

    // Seven rounds of 50 write 350 columns, which stays below the width of 400, so the index has
    // not wrapped.
    for (int k = 0; k < 7; ++k)
    {
        feedAll (50, 50, 50);
        graph->renderHistory();
    }

    ASSERT_EQ (graph->getRenderer().getWriteIndex(), 350);
    graph->setSize (100, 300);
    // An index kept at 350 would point outside the new ring of 100 values.
    EXPECT_EQ (graph->getRenderer().getWriteIndex(), 0);
    EXPECT_EQ (graph->getRenderer().getLength(), 100);
    // The new rings start as silence: the lowest level for the input and no gain change.
    for (int j = 0; j < 100; ++j)
    {
        EXPECT_FLOAT_EQ (graph->getRenderer().inputAt (j), -60.0f);
        EXPECT_FLOAT_EQ (graph->getRenderer().gainAt (j), 0.0f);
    }

    feedAll (30, 30, 30);
    EXPECT_EQ (graph->renderHistory(), 30) << "the rings take values again";
    // With the index back at 0, thirty values fill columns 0 to 29, so this is the newest one.
    EXPECT_FLOAT_EQ (graph->getRenderer().inputAt (29), -20.0f);

    // Not a number in any queue leaves the picture drawable.
    feedQueue (*fx.inputHistoryQueue, std::vector<float> (12, notANumber));
    feedQueue (*fx.outputHistoryQueue, std::vector<float> (12, notANumber));
    feedQueue (*fx.gainHistoryQueue, std::vector<float> (12, notANumber));
    // Twelve are enough to get past the wait for ten, so the values do reach the rings before the
    // paint.
    EXPECT_EQ (graph->renderHistory(), 12);
    paintOf (*graph);
}

TEST_F (HistoryGraphTest, SeparatorMovesWithinItsRangeOnlyWithTheScalesShown)
{
    auto& info = graph->getInfoButton();
    ASSERT_TRUE (info.getToggleState()) << "scales show by default";
    const float h = (float) graph->getHeight();

    struct Case
    {
        float toY, expected;
    };

    for (const auto& c : { Case { 0.3f * h, 0.3f }, Case { 0.01f * h, 0.1f }, Case { 0.95f * h, 0.7f }, Case { 0.5f * h, 0.5f } })
    {
        // Worked out anew for each case, as the previous drag has moved the separator. The last
        // case leaves it at 0.5, the value the checks below expect.
        const juce::Point<float> grip (8.0f, h * graph->getSeparatorProportion());
        drag (*graph, grip, { { 8.0f, c.toY } });
        EXPECT_NEAR (graph->getSeparatorProportion(), c.expected, 1.0e-4f) << c.toY;
    }

    info.setToggleState (false, juce::dontSendNotification);
    const juce::Point<float> grip (8.0f, h * graph->getSeparatorProportion());
    drag (*graph, grip, { { 8.0f, 0.2f * h } });
    EXPECT_NEAR (graph->getSeparatorProportion(), 0.5f, 1.0e-4f) << "no grip without the scales";

    // Both keys outlast the graph.
    graph.reset();
    // Built after the first graph is gone, so its button and separator can only come from the
    // stored keys.
    HistoryGraph again (&fx);
    EXPECT_FALSE (again.getInfoButton().getToggleState());
    EXPECT_NEAR (again.getSeparatorProportion(), 0.5f, 1.0e-4f);
}

TEST_F (HistoryGraphTest, ZoomDragsSetTheHistoryPointsWithinTheirRange)
{
    struct Case
    {
        float dx, dy, expected;
    };

    // Each pixel to the right or upwards adds 50 points, and the two directions add up: 2 right
    // and 2 up turn 600 into 800. The result is held between 20 and 2000, and a movement that is
    // not a number leaves the start value.
    for (const auto& c : { Case { 0, 0, 600 }, Case { 2, 0, 700 }, Case { 0, -2, 700 }, Case { 2, -2, 800 }, Case { -20, 0, 20 },
                           Case { 40, -40, 2000 }, Case { notANumber, 0, 600 } })
        EXPECT_FLOAT_EQ (HistoryGraph::ZoomButton::zoomedPoints (600.0f, c.dx, c.dy), c.expected) << c.dx << " " << c.dy;

    auto& zoom = graph->getZoomButton();
    const juce::Point<float> start (10.0f, 10.0f);
    // Four pixels right and four up add 400 to the initial 600. The next drag starts from that
    // 1000 and runs far to the left, into the lower limit.
    drag (zoom, start, { { 14.0f, 6.0f } });
    EXPECT_FLOAT_EQ (fx.getHistoryPoints(), 1000.0f);
    drag (zoom, start, { { -400.0f, 10.0f } });
    EXPECT_FLOAT_EQ (fx.getHistoryPoints(), 20.0f);
}

//==============================================================================
TEST (TessalineBand, GrabsAndDragsKeepTheEdgesApart)
{
    using Band = TessalineUI::FFTBand;
    using G = Band::Grab;

    struct GrabCase
    {
        float x;
        G expected;
    };

    // An edge can be grabbed up to 10 pixels to either side: 110 still takes the left edge at 100,
    // while 111 takes the band. Outside that reach, at 50 or 411, nothing is grabbed.
    for (const auto& c : { GrabCase { 95, G::lo }, GrabCase { 110, G::lo }, GrabCase { 111, G::band }, GrabCase { 300, G::band },
                           GrabCase { 390, G::hi }, GrabCase { 411, G::none }, GrabCase { 50, G::none } })
        EXPECT_EQ (Band::grabAt (c.x, 100.0f, 400.0f), c.expected) << c.x;

    struct DragCase
    {
        G grab;
        float dx, dy, lo, hi;
    };

    constexpr float w = 400.0f;
    const juce::Range<float> start (0.2f, 0.6f);

    // The left edge stops 0.01 short of the right and back; a middle drag moves both;
    // downwards widens by 1/400 of the axis per pixel on each side.
    for (const auto& c : { DragCase { G::lo, 400, 0, 0.59f, 0.6f }, DragCase { G::lo, -400, 0, 0.0f, 0.6f }, DragCase { G::hi, -400, 0, 0.2f, 0.21f },
                           DragCase { G::hi, 400, 0, 0.2f, 1.0f }, DragCase { G::band, 40, 0, 0.3f, 0.7f }, DragCase { G::band, 0, 40, 0.1f, 0.7f },
                           DragCase { G::band, 0, -100, 0.45f, 0.46f }, DragCase { G::band, 400, 0, 0.99f, 1.0f }, DragCase { G::lo, 0, 40, 0.1f, 0.6f },
                           DragCase { G::none, 40, 40, 0.2f, 0.6f } })
    {
        // Take the middle drag of 100 pixels upwards: each side moves in by 100 / 400 = 0.25,
        // which would put the left edge at 0.45 and the right at 0.35. The left one stands and the
        // right one is kept 0.01 above it, at 0.46. A shift of 400 pixels ends in the same way
        // against the top of the axis, at 0.99 and 1.
        const auto r = Band::dragBand (c.grab, start, start, c.dx, c.dy, w);
        EXPECT_NEAR (r.getStart(), c.lo, 1.0e-5f) << (int) c.grab << " " << c.dx << " " << c.dy;
        EXPECT_NEAR (r.getEnd(), c.hi, 1.0e-5f) << (int) c.grab << " " << c.dx << " " << c.dy;
        // The small allowance is for float rounding, since several cases land exactly on the
        // minimum distance.
        EXPECT_GE (r.getLength(), TessalineAP::minCrossoverDistance - 1.0e-6f);
    }
}

// Twenty times the log magnitude is the level in dB, and 48 dB span the fade: -0.6 is -12 dB and
// gives 0.75, -2.4 is -48 dB and gives 0. Minus infinity, the logarithm of an empty bin, and NaN
// both stay dark.
TEST (TessalineBand, ColumnsLightFromTheLevelInDecibels)
{
    struct Case
    {
        float logMagnitude, alpha;
    };

    // A log10 magnitude of -1.2 is -24 dB: half lit. 0 (magnitude 1) and above: fully lit.
    for (const auto& c : { Case { 0.0f, 1.0f }, Case { 1.0f, 1.0f }, Case { -1.2f, 0.5f }, Case { -0.6f, 0.75f }, Case { -2.4f, 0.0f },
                           Case { -7.0f, 0.0f }, Case { notANumber, 0.0f }, Case { -std::numeric_limits<float>::infinity(), 0.0f } })
        EXPECT_NEAR (TessalineUI::FFTBand::columnAlpha (c.logMagnitude), c.alpha, 1.0e-5f) << c.logMagnitude;
}

TEST (TessalineBand, AnalysesSixMillisecondsInColumnsOfSixPixels)
{
    ScopedDefaultStyleSheet sheet;
    ScopedSharedTransport transport { 48000.0, 120.0, 4 };
    TessalineAP fx;
    effect_testing::prepareAndSettle (fx, 48000.0, 512);
    TessalineUI::FFTBand band (&fx);

    struct Case
    {
        int width, columns;
    };

    // Only whole columns count: a width of 5 gives none and 6 gives one. The paint in each round
    // covers the sizes without a column as well.
    for (const auto& c : { Case { 600, 100 }, Case { 5, 0 }, Case { 6, 1 }, Case { 0, 0 } })
    {
        band.setSize (c.width, 30);
        EXPECT_EQ (band.getNumColumns(), c.columns) << c.width;
        paintOf (band);
    }

    // Six milliseconds at 48000 Hz are 288 samples, and 512 is the next power of two.
    EXPECT_EQ (fx.getAnalyser().getFFTSize(), 512);
    EXPECT_EQ (fx.getAnalyser().getWindowType(), 1);
}

TEST (TessalineBand, DraggingTheBandMovesBothCrossoversInsideOneGesture)
{
    ScopedDefaultStyleSheet sheet;
    ScopedSharedTransport transport { 48000.0, 120.0, 4 };
    TessalineAP fx;
    auto& lo = *fx.getParam (TessalineAP::loCrossoverIndex);
    auto& hi = *fx.getParam (TessalineAP::hiCrossoverIndex);
    lo.setValueInternal (0.2f, true);
    hi.setValueInternal (0.6f, true);
    TessalineUI::FFTBand band (&fx);
    band.setSize (400, 30);

    // With 400 pixels for the axis the edges lie at 80 and 240, so 160 is well inside the band and
    // clear of both grips.
    const juce::Point<float> middle (160.0f, 15.0f);
    band.mouseMove (at (band, middle, middle));
    press (band, middle);
    // 40 pixels are 0.1 of the axis, so the values go from 0.2 and 0.6 to 0.3 and 0.7.
    dragTo (band, middle, { 200.0f, 15.0f });
    // Both parameters must be inside a change gesture from press to release, even though a single
    // mouse drag moves the two of them.
    EXPECT_TRUE (lo.isChanging());
    EXPECT_TRUE (hi.isChanging());
    EXPECT_NEAR (lo.getValue(), 0.3f, 1.0e-4f);
    EXPECT_NEAR (hi.getValue(), 0.7f, 1.0e-4f);
    release (band, middle, { 200.0f, 15.0f });
    EXPECT_FALSE (lo.isChanging());
    EXPECT_FALSE (hi.isChanging());

    // The left edge dragged past the right one.
    const juce::Point<float> edge (120.0f, 15.0f);
    band.mouseMove (at (band, edge, edge));
    drag (band, edge, { { 399.0f, 15.0f } });
    // The drag asks for 0.3 + 279 / 400, almost 1, but the left edge stops at 0.69, just short of
    // the right edge at 0.7.
    EXPECT_NEAR (lo.getValue(), hi.getValue() - TessalineAP::minCrossoverDistance, 1.0e-4f);
}

TEST (TessalineDisplays, TinySizesKeepTheirLayoutAndPaintHarmlessly)
{
    ScopedDefaultStyleSheet sheet;
    ScopedSharedTransport transport { 48000.0, 120.0, 4 };
    transport.setPlaying (true, 0.0);
    TessalineAP fx;
    CurveGraph curve (&fx);
    HistoryGraph history (&fx);
    TessalineUI::FFTBand band (&fx);

    // The order matters: 1 and 29 come before any usable size, 30 is the first that works, and 2
    // then shrinks components that already have a layout.
    for (const int side : { 1, 29, 30, 2 })
    {
        // All five queues are refilled before each size, with more than the ten values the history
        // waits for, so bad numbers and tiny sizes meet in the same paint.
        for (auto* q : { fx.inputHistoryQueue.get(), fx.outputHistoryQueue.get(), fx.gainHistoryQueue.get(), fx.detectorQueue.get(),
                         fx.curveOutQueue.get() })
            feedQueue (*q, std::vector<float> (12, notANumber));

        for (juce::Component* c : { (juce::Component*) &curve, (juce::Component*) &history, (juce::Component*) &band })
        {
            c->setSize (side, side);
            paintOf (*c);
        }

        // Neither the painting nor the NaN values in the queues may disturb the table used for the
        // sound.
        expectTableFollowsEvaluation (fx, 0);
    }

    // A size below 30 x 30 leaves the history's rings as the last usable size made them.
    EXPECT_EQ (history.getRenderer().getLength(), 30);
    // The curve graph also keeps its bank after shrinking to 2 pixels, unlike one that has never
    // had a usable size and reports -1.
    EXPECT_EQ (curve.getShownBank(), 0);
}

} // namespace tessaline_graph_tests
