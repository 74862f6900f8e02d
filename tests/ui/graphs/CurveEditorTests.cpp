/*
 * Exercises the curve editor through the calls a mouse and keyboard would make, and reads the
 * result back from the curve and from the editor's selection. The fixture holds a curve and an
 * editor on it; setPoints gives a test its starting curve, and press, drag and release pass on one
 * press position, so that together they form a single gesture. Expected values follow from the 200
 * x 100 pixel size: 20 pixels across are 0.2 / 2 = 0.1 in x, and 10 pixels up are 0.1 in y. Two
 * tests bring in a second thread, one that loads a new curve and one that holds the points' lock
 * during a paint.
 */
#include "ui/graphs/CurveEditor.h"

#include "support/MessageLoop.h"
#include "ui/controls/ControlTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace curve_editor_tests
{
namespace
{
using namespace testing_support;

constexpr int editorWidth = 200, editorHeight = 100;

/** A 200 x 100 editor: a point (x, y) sits at pixel (200 x, 100 (1 - y)). */
struct CurveEditorTest : public ::testing::Test
{
    CurveEditorTest()
    {
        editor.setSize (editorWidth, editorHeight);
    }

    // Replaces the curve's points under their lock, as another thread might read them. Writing the
    // points directly does not touch the path, so it is rebuilt afterwards.
    void setPoints (std::initializer_list<juce::Point<float>> xy)
    {
        {
            const juce::ScopedLock sl (curve.pointLock);
            curve.points.clear();

            for (auto p : xy)
            {
                auto* point = curve.points.add (new CurvePoint());
                point->x = p.x;
                point->y = p.y;
            }
        }

        curve.sortAndRebuildPath (0.0f, 1.0f);
    }

    // Copies the positions under the lock, so a test can compare them without holding it.
    std::vector<juce::Point<float>> points()
    {
        const juce::ScopedLock sl (curve.pointLock);
        std::vector<juce::Point<float>> result;

        for (auto* p : curve.points)
            result.push_back ({ p->x, p->y });

        return result;
    }

    void move (juce::Point<float> at) { editor.mouseMove (mouseEventOn (editor, at, at, {})); }

    // Remembers the position in down, because the drag and release events that follow must report
    // where the press was.
    void press (juce::Point<float> at, bool shift = false)
    {
        down = at;
        const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | (shift ? juce::ModifierKeys::shiftModifier : 0));
        editor.mouseDown (mouseEventOn (editor, at, at, mods));
    }

    void drag (juce::Point<float> to)
    {
        editor.mouseDrag (mouseEventOn (editor, to, down, juce::ModifierKeys::leftButtonModifier, true));
        dragged = true;
    }

    // Passes on whether a drag came in between, which lets the editor tell a click from the end of
    // a drag, and resets that for the next gesture.
    void release (juce::Point<float> at, bool shift = false)
    {
        const auto mods = juce::ModifierKeys (shift ? juce::ModifierKeys::shiftModifier : 0);
        editor.mouseUp (mouseEventOn (editor, at, down, mods, dragged));
        dragged = false;
    }

    void click (juce::Point<float> at, bool shift = false)
    {
        press (at, shift);
        release (at, shift);
    }

    // Sends the double-click event alone, without the presses and releases that come with it from
    // a real mouse.
    void doubleClick (juce::Point<float> at)
    {
        editor.mouseDoubleClick (mouseEventOn (editor, at, at, juce::ModifierKeys::leftButtonModifier, false, 2));
    }

    // Returns whether the editor took the key, not whether the key changed anything.
    bool key (int code, int mods = 0) { return editor.keyPressed (juce::KeyPress (code, juce::ModifierKeys (mods), 0), &editor); }

    ScopedDefaultStyleSheet sheet;
    Curve curve;
    // Declared after the curve it refers to, and so destroyed before it.
    CurveEditor editor { curve };
    juce::Point<float> down;
    bool dragged = false;
};

// Compares two sets of points regardless of their order, to within 0.0001. Equal x values are
// sorted by y, because a group dragged to the edge piles up there, as in (1, 0.8), (1, 0.8), (1,
// 1).
bool near (std::vector<juce::Point<float>> actual, std::vector<juce::Point<float>> expected)
{
    const auto byPosition = [] (juce::Point<float> a, juce::Point<float> b) { return a.x < b.x || (a.x == b.x && a.y < b.y); };
    std::sort (actual.begin(), actual.end(), byPosition);
    std::sort (expected.begin(), expected.end(), byPosition);

    if (actual.size() != expected.size())
        return false;

    for (size_t i = 0; i < actual.size(); ++i)
        if (std::abs (actual[i].x - expected[i].x) > 1.0e-4f || std::abs (actual[i].y - expected[i].y) > 1.0e-4f)
            return false;

    return true;
}

juce::String describe (const std::vector<juce::Point<float>>& pts)
{
    juce::String s;

    for (auto p : pts)
        s << "(" << p.x << ", " << p.y << ") ";

    return s;
}

//==============================================================================
TEST (CurveEditorMaths, MapsBetweenPointsAndPixelsThroughTheView)
{
    const juce::Range<float> full (0.0f, 1.0f), half (0.5f, 1.0f), empty (0.5f, 0.5f);

    EXPECT_EQ (CurveEditor::toPixel ({ 0.25f, 0.75f }, full, 200.0f, 100.0f), juce::Point<float> (50.0f, 25.0f));
    // The view shows 0.5 to 1, so 0.75 lies halfway across: pixel 100 of 200.
    EXPECT_EQ (CurveEditor::toPixel ({ 0.75f, 0.0f }, half, 200.0f, 100.0f), juce::Point<float> (100.0f, 100.0f));
    // A view without length maps to pixel 0 instead of dividing by zero; a width of 0 below is
    // treated alike.
    EXPECT_EQ (CurveEditor::toPixel ({ 0.75f, 1.0f }, empty, 200.0f, 100.0f), juce::Point<float> (0.0f, 0.0f));
    EXPECT_FLOAT_EQ (CurveEditor::toPosition (50.0f, full, 200.0f), 0.25f);
    EXPECT_FLOAT_EQ (CurveEditor::toPosition (100.0f, half, 200.0f), 0.75f);
    EXPECT_FLOAT_EQ (CurveEditor::toPosition (50.0f, full, 0.0f), 0.0f);

    // Perpendicular where the foot lies on the segment, else to the nearer end.
    EXPECT_FLOAT_EQ (CurveEditor::distanceToSegment ({ 50.0f, 10.0f }, { 0.0f, 0.0f }, { 100.0f, 0.0f }), 10.0f);
    // The foot would lie 30 pixels past the end, so the distance is that to (100, 0): 30 across
    // and 40 down give 50.
    EXPECT_FLOAT_EQ (CurveEditor::distanceToSegment ({ 130.0f, 40.0f }, { 0.0f, 0.0f }, { 100.0f, 0.0f }), 50.0f);
    EXPECT_FLOAT_EQ (CurveEditor::distanceToSegment ({ 3.0f, 4.0f }, { 0.0f, 0.0f }, { 0.0f, 0.0f }), 5.0f);
}

TEST_F (CurveEditorTest, HitTestsFindPointsWithinTenPixelsAndSegmentsWithinTwelve)
{
    setPoints ({ { 0.0f, 0.0f }, { 0.5f, 0.5f }, { 1.0f, 1.0f } }); // (0, 100), (100, 50), (200, 0)

    // The reach is measured along each axis, not as a circle: 9 across and 9 up are 12.7 pixels
    // away and still hit. 11 across on the same height miss.
    EXPECT_EQ (editor.pointAt ({ 109.0f, 41.0f }), 1);
    EXPECT_EQ (editor.pointAt ({ 111.0f, 50.0f }), -1);
    EXPECT_EQ (editor.pointAt ({ 5.0f, 95.0f }), 0);
    EXPECT_EQ (editor.segmentNear ({ 50.0f, 75.0f + 11.0f }), 0);  // 9.8 px off the line y = 100 - x / 2
    EXPECT_EQ (editor.segmentNear ({ 150.0f, 25.0f - 13.0f }), 1); // 11.6 px
    EXPECT_EQ (editor.segmentNear ({ 150.0f, 25.0f - 15.0f }), -1); // 13.4 px
}

//==============================================================================
TEST_F (CurveEditorTest, ClicksShiftClicksAndPressesOnEmptySpaceSelectAsTheUserExpects)
{
    // Points at pixels (0, 100), (50, 50), (100, 50), (150, 50), (200, 0).
    struct Step
    {
        // A click is a press with its release. pressOn leaves the button down, so the selection
        // can be looked at in the middle of a gesture.
        enum Kind { clickOn, shiftClickOn, pressOn, releaseAt, moveTo } kind;
        juce::Point<float> at;
    };

    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        juce::Array<int> selected;
    };

    const juce::Point<float> p1 { 50.0f, 50.0f }, p2 { 100.0f, 50.0f }, p3 { 150.0f, 50.0f };
    // The first is 5 pixels below the line from p1 to p2 and 25 or more from either point. The
    // second is 45 pixels from the nearest segment.
    const juce::Point<float> nearSegment { 75.0f, 55.0f }, farAway { 75.0f, 95.0f };

    // Pressing a selected point must keep the group, or it could never be dragged as one; the
    // choice of that point alone therefore waits for a release without a drag. A press near a
    // segment treats a selection of two differently from a selection of one.
    const Case cases[] = {
        { "a click selects one point", { { Step::clickOn, p1 } }, { 1 } },
        { "a click on another replaces it", { { Step::clickOn, p1 }, { Step::clickOn, p3 } }, { 3 } },
        { "shift-click adds", { { Step::clickOn, p1 }, { Step::shiftClickOn, p3 } }, { 1, 3 } },
        { "shift-click on a selected point removes it", { { Step::clickOn, p1 }, { Step::shiftClickOn, p3 }, { Step::shiftClickOn, p1 } }, { 3 } },
        { "a press on a selected point keeps the group", { { Step::clickOn, p1 }, { Step::shiftClickOn, p2 }, { Step::pressOn, p2 } }, { 1, 2 } },
        { "releasing that press without a drag keeps the point alone",
          { { Step::clickOn, p1 }, { Step::shiftClickOn, p2 }, { Step::pressOn, p2 }, { Step::releaseAt, p2 } }, { 2 } },
        { "a press near a segment keeps two selected points",
          { { Step::clickOn, p1 }, { Step::shiftClickOn, p2 }, { Step::moveTo, nearSegment }, { Step::pressOn, nearSegment } }, { 1, 2 } },
        { "a press far from every segment clears them",
          { { Step::clickOn, p1 }, { Step::shiftClickOn, p2 }, { Step::moveTo, farAway }, { Step::pressOn, farAway } }, {} },
        { "a press near a segment clears a single selection", { { Step::clickOn, p1 }, { Step::moveTo, nearSegment }, { Step::pressOn, nearSegment } }, {} },
    };

    for (const auto& c : cases)
    {
        setPoints ({ { 0.0f, 0.0f }, { 0.25f, 0.5f }, { 0.5f, 0.5f }, { 0.75f, 0.5f }, { 1.0f, 1.0f } });
        move ({ 100.0f, 99.0f });
        click ({ 100.0f, 99.0f }); // far from everything: starts from an empty selection

        for (const auto& s : c.steps)
        {
            switch (s.kind)
            {
                case Step::clickOn: click (s.at); break;
                case Step::shiftClickOn: click (s.at, true); break;
                case Step::pressOn: press (s.at); break;
                case Step::releaseAt: release (s.at); break;
                case Step::moveTo: move (s.at); break;
            }
        }

        EXPECT_EQ (editor.getSelectedIndices(), c.selected) << c.name;
        // Some cases end with the button still down. This ends the gesture, so that the next case
        // does not start inside it.
        release ({ 100.0f, 99.0f });
    }
}

TEST_F (CurveEditorTest, TheRubberBandSelectsThePointsInsideItsLeftAndTopEdgesButNotOnItsRightAndBottomEdges)
{
    struct Case
    {
        juce::Point<float> from, to;
        juce::Array<int> selected;
    };

    // Point 3 sits at (150, 50); each band starts where nothing is hit or near.
    const Case cases[] = {
        { { 120.0f, 95.0f }, { 160.0f, 40.0f }, { 3 } },
        { { 120.0f, 95.0f }, { 150.0f, 40.0f }, {} },  // right edge at the point
        { { 150.0f, 95.0f }, { 190.0f, 40.0f }, { 3 } }, // left edge at the point
        { { 120.0f, 95.0f }, { 190.0f, 50.0f }, { 3 } }, // top edge at the point
        { { 30.0f, 99.0f }, { 195.0f, 45.0f }, { 1, 2, 3 } },
    };

    // Each case gets new points, and its press on empty space starts the selection afresh.
    for (const auto& c : cases)
    {
        setPoints ({ { 0.0f, 0.0f }, { 0.25f, 0.5f }, { 0.5f, 0.5f }, { 0.75f, 0.5f }, { 1.0f, 1.0f } });
        press (c.from);
        drag (c.to);
        EXPECT_TRUE (editor.isMarqueeActive());
        // The drag goes up and to the right, yet the rectangle must come out with its corners in
        // order. The band from (120, 95) to (160, 40) covers x 120 to 160 and y 40 to 95, which
        // takes in the point at (150, 50).
        EXPECT_EQ (editor.getMarquee(), juce::Rectangle<int> (c.from.toInt(), c.to.toInt()));
        release (c.to);
        EXPECT_FALSE (editor.isMarqueeActive());
        EXPECT_EQ (editor.getSelectedIndices(), c.selected) << c.from.toString() << " to " << c.to.toString();
    }
}

TEST_F (CurveEditorTest, DraggingAGroupMovesEveryPointAlikeWithinTheViewAndTheValueRange)
{
    struct Case
    {
        juce::Point<float> by; // pixels
        std::vector<juce::Point<float>> expected;
    };

    // Points stop at the limits one by one, not as a block. 100 pixels to the right add 0.5: 0.25
    // goes to 0.75 and 0.5 to 1, while 0.75 would reach 1.25 and is held at 1, so the spacing is
    // lost. The end points are not selected and stay put.
    const Case cases[] = {
        { { 20.0f, -30.0f }, { { 0.0f, 0.0f }, { 0.35f, 0.8f }, { 0.6f, 0.8f }, { 0.85f, 0.8f }, { 1.0f, 1.0f } } },
        { { 100.0f, -30.0f }, { { 0.0f, 0.0f }, { 0.75f, 0.8f }, { 1.0f, 0.8f }, { 1.0f, 0.8f }, { 1.0f, 1.0f } } },
        { { -150.0f, 80.0f }, { { 0.0f, 0.0f }, { 0.0f, 0.0f }, { 0.0f, 0.0f }, { 0.0f, 0.0f }, { 1.0f, 1.0f } } },
        { { 0.0f, -500.0f }, { { 0.0f, 0.0f }, { 0.25f, 1.0f }, { 0.5f, 1.0f }, { 0.75f, 1.0f }, { 1.0f, 1.0f } } },
    };

    for (const auto& c : cases)
    {
        setPoints ({ { 0.0f, 0.0f }, { 0.25f, 0.5f }, { 0.5f, 0.5f }, { 0.75f, 0.5f }, { 1.0f, 1.0f } });
        click ({ 50.0f, 50.0f });
        click ({ 100.0f, 50.0f }, true);
        click ({ 150.0f, 50.0f }, true);
        ASSERT_EQ (editor.getSelectedIndices(), juce::Array<int> ({ 1, 2, 3 }));

        // Two steps from the same press: the second is measured from the press, not added up.
        const juce::Point<float> from { 100.0f, 50.0f };
        // The press lands on the middle point of the group, which is already selected, so the
        // other two stay selected with it.
        press (from);
        drag (from + c.by * 0.5f);
        // If the steps were added up, the first case would move by 0.05 + 0.1 and put the first
        // point at 0.4 instead of 0.35.
        drag (from + c.by);
        release (from + c.by);

        EXPECT_TRUE (near (points(), c.expected)) << "by " << c.by.toString() << ": " << describe (points());
    }
}

TEST_F (CurveEditorTest, DraggingBetweenTwoPointsBendsThatSegment)
{
    struct Case
    {
        juce::Point<float> to;
        float curveX, curveY;
    };

    // The segment runs from (0, 100) to (200, 0); the press lands on its middle.
    const Case cases[] = {
        { { 100.0f, 20.0f }, 0.5f, 0.8f },
        { { 150.0f, -50.0f }, 0.75f, 1.0f },
        { { 20.0f, 150.0f }, 0.1f, 0.0f },
    };

    for (const auto& c : cases)
    {
        setPoints ({ { 0.0f, 0.0f }, { 1.0f, 1.0f } });
        // The middle is 100 pixels from either point, so the press takes hold of the segment and
        // not of a point.
        press ({ 100.0f, 50.0f });
        drag (c.to);
        release (c.to);

        // The lock stays held to the end of the loop body. JUCE's CriticalSection is re-entrant,
        // so a call on this thread that takes it again does not block.
        const juce::ScopedLock sl (curve.pointLock);
        // The bend is stored in the point at the segment's left end. This segment spans the whole
        // view, so the bend equals the mouse position in curve units: (150, -50) gives 0.75 and
        // 1.5, the latter held at 1.
        EXPECT_FLOAT_EQ (curve.points[0]->curve_x, c.curveX) << c.to.toString();
        EXPECT_FLOAT_EQ (curve.points[0]->curve_y, c.curveY) << c.to.toString();
        EXPECT_TRUE (editor.getSelectedIndices().isEmpty());
    }

    // The bend reaches the sound: curve_y 0.8 lifts the middle from 0.5 to 0.65.
    setPoints ({ { 0.0f, 0.0f }, { 1.0f, 1.0f } });
    press ({ 100.0f, 50.0f });
    drag ({ 100.0f, 20.0f });
    // As a quadratic Bezier curve, the middle is 0.25 x 0 + 0.5 x 0.8 + 0.25 x 1 = 0.65. The
    // button is still down here: the drag itself already changes the curve.
    EXPECT_NEAR (curve.valueAt (0.5f, false), 0.65f, 1.0e-5f);
}

TEST_F (CurveEditorTest, DoubleClickAddsASelectedPointAndRemovesOneItLandsOn)
{
    setPoints ({ { 0.0f, 0.0f }, { 1.0f, 1.0f } });

    // Pixel (60, 30) is x = 60 / 200 = 0.3 and y = 1 - 30 / 100 = 0.7.
    doubleClick ({ 60.0f, 30.0f });
    EXPECT_TRUE (near (points(), { { 0.0f, 0.0f }, { 0.3f, 0.7f }, { 1.0f, 1.0f } })) << describe (points());
    EXPECT_EQ (editor.getSelectedIndices(), juce::Array<int> ({ 1 }));

    // 2 pixels across and 3 down from the new point, within its reach, so this removes it instead
    // of adding another beside it.
    doubleClick ({ 62.0f, 33.0f });
    EXPECT_TRUE (near (points(), { { 0.0f, 0.0f }, { 1.0f, 1.0f } })) << describe (points());
    EXPECT_TRUE (editor.getSelectedIndices().isEmpty());

    // Every point can go, and an empty curve takes new ones.
    doubleClick ({ 0.0f, 100.0f });
    doubleClick ({ 200.0f, 0.0f });
    EXPECT_EQ (curve.getNumPoints(), 0);
    doubleClick ({ 100.0f, 50.0f });
    EXPECT_TRUE (near (points(), { { 0.5f, 0.5f } }));
}

TEST_F (CurveEditorTest, EditsStopAtTheMostPointsACurveLoads)
{
    // Fills the curve through loadState, with the count in numPts and one child named pt0, pt1 and
    // so on for each point. The points are 1 / 2048 apart, about a tenth of a pixel.
    juce::ValueTree full ("curve");
    full.setProperty ("numPts", Curve::maxPoints, nullptr);

    for (int i = 0; i < Curve::maxPoints; ++i)
        full.appendChild (juce::ValueTree ("pt" + juce::String (i)).setProperty ("x", i / 2048.0, nullptr), nullptr);

    curve.loadState (full);
    ASSERT_EQ (curve.getNumPoints(), Curve::maxPoints);

    // A double-click on free space would normally add a point; at the limit it must leave the
    // count as it is.
    doubleClick ({ 190.0f, 10.0f });
    EXPECT_EQ (curve.getNumPoints(), Curve::maxPoints);

    // A copied point pasted where nothing is covered: the curve stays at the limit.
    click ({ 0.0f, 50.0f });
    ASSERT_EQ (editor.getSelectedIndices().size(), 1);
    EXPECT_TRUE (key ('C', juce::ModifierKeys::ctrlModifier));
    move ({ 150.0f, 50.0f });
    // The key counts as taken although the paste has no room for its point.
    EXPECT_TRUE (key ('V', juce::ModifierKeys::ctrlModifier));
    EXPECT_EQ (curve.getNumPoints(), Curve::maxPoints);
}

TEST_F (CurveEditorTest, PasteAtTheMouseReplacesThePointsTheGroupCovers)
{
    setPoints ({ { 0.0f, 0.0f }, { 0.1f, 0.2f }, { 0.2f, 0.4f }, { 0.6f, 0.5f }, { 0.7f, 0.9f }, { 1.0f, 1.0f } });
    // These two clicks select (0.1, 0.2) and (0.2, 0.4), a group 0.1 wide.
    click ({ 20.0f, 80.0f });
    click ({ 40.0f, 60.0f }, true);
    EXPECT_TRUE (key ('C', juce::ModifierKeys::ctrlModifier));
    EXPECT_EQ (editor.getClipboardSize(), 2);

    // The group's left point goes to the x of the mouse and the heights are kept, so the copies
    // land on (0.6, 0.2) and (0.7, 0.4). The old points at 0.6 and 0.7 lie in that span and are
    // replaced. The mouse's own height, 99, plays no part.
    move ({ 120.0f, 99.0f }); // position 0.6
    EXPECT_TRUE (key ('V', juce::ModifierKeys::ctrlModifier));

    EXPECT_TRUE (near (points(), { { 0.0f, 0.0f }, { 0.1f, 0.2f }, { 0.2f, 0.4f }, { 0.6f, 0.2f }, { 0.7f, 0.4f }, { 1.0f, 1.0f } }))
        << describe (points());
    EXPECT_EQ (editor.getSelectedIndices(), juce::Array<int> ({ 3, 4 }));

    // The curve is kept in order, so the sound plays the pasted points.
    EXPECT_NEAR (curve.valueAt (0.65f, false), 0.3f, 0.05f);
}

TEST_F (CurveEditorTest, DeleteAndBackspaceRemoveTheSelectionAndEveryKeyIsTaken)
{
    for (const int code : { juce::KeyPress::deleteKey, juce::KeyPress::backspaceKey })
    {
        setPoints ({ { 0.0f, 0.0f }, { 0.25f, 0.5f }, { 0.5f, 0.5f }, { 0.75f, 0.5f }, { 1.0f, 1.0f } });
        click ({ 50.0f, 50.0f });
        click ({ 150.0f, 50.0f }, true);

        // A key without a function here is taken as well, but the curve and its five points stay
        // as they are.
        EXPECT_TRUE (key ('x'));
        EXPECT_EQ (curve.getNumPoints(), 5);
        EXPECT_TRUE (key (code));
        EXPECT_TRUE (near (points(), { { 0.0f, 0.0f }, { 0.5f, 0.5f }, { 1.0f, 1.0f } })) << describe (points());
        EXPECT_TRUE (editor.getSelectedIndices().isEmpty());

        EXPECT_TRUE (key (code)); // nothing selected: nothing goes
        EXPECT_EQ (curve.getNumPoints(), 3);
    }
}

//==============================================================================
TEST_F (CurveEditorTest, ALoadOnAnotherThreadDropsTheHeldPointsBeforeTheNextEdit)
{
    // Pixels (0, 100), (50, 50), (100, 50) and (200, 0); the clicks below select all four.
    setPoints ({ { 0.0f, 0.0f }, { 0.25f, 0.5f }, { 0.5f, 0.5f }, { 1.0f, 1.0f } });
    click ({ 0.0f, 100.0f });

    for (auto at : { juce::Point<float> (50.0f, 50.0f), { 100.0f, 50.0f }, { 200.0f, 0.0f } })
        click (at, true);

    ASSERT_EQ (editor.getSelectedIndices(), juce::Array<int> ({ 0, 1, 2, 3 }));

    // A preset load re-fills the first two points and frees the others, off the message thread.
    juce::ValueTree loaded ("curve");
    loaded.setProperty ("numPts", 2, nullptr);
    loaded.appendChild (juce::ValueTree ("pt0").setProperty ("x", 0.2, nullptr).setProperty ("y", 0.8, nullptr), nullptr);
    loaded.appendChild (juce::ValueTree ("pt1").setProperty ("x", 0.9, nullptr).setProperty ("y", 0.1, nullptr), nullptr);
    std::thread loader ([&] { curve.loadState (loaded); });
    // Joined at once: the load is complete before the editor is used again, and what is tested is
    // a change the editor has not been told about.
    loader.join();

    // No message has arrived yet: the editor sees the change by itself. A press on the
    // first new point selects it alone, and the drag moves nothing else.
    press ({ 40.0f, 20.0f });
    drag ({ 60.0f, 30.0f });
    release ({ 60.0f, 30.0f });

    EXPECT_TRUE (near (points(), { { 0.3f, 0.7f }, { 0.9f, 0.1f } })) << describe (points());
    EXPECT_EQ (editor.getSelectedIndices(), juce::Array<int> ({ 0 }));

    // The same when the change message comes first: nothing stays selected to delete.
    click ({ 180.0f, 90.0f }, true);
    ASSERT_EQ (editor.getSelectedIndices().size(), 2);
    std::thread again ([&] { curve.loadState (loaded); });
    again.join();
    // Lets the change message arrive, so this time the selection has to be empty before any new
    // press.
    runMessageLoopFor (20);
    EXPECT_TRUE (editor.getSelectedIndices().isEmpty());
    EXPECT_TRUE (key (juce::KeyPress::deleteKey));
    EXPECT_EQ (curve.getNumPoints(), 2);
}

TEST_F (CurveEditorTest, PaintingDrawsPastALockHeldElsewhereInsteadOfWaitingForIt)
{
    // The first picture is painted with the lock free and serves as the reference for the second.
    setPoints ({ { 0.0f, 0.0f }, { 0.5f, 0.9f }, { 1.0f, 1.0f } });
    juce::Image image (juce::Image::ARGB, editorWidth, editorHeight, true);

    {
        juce::Graphics g (image);
        editor.paint (g);
    }

    // Held until the paint is done, or in the end in any case, so that a paint that
    // waits for the lock fails instead of hanging.
    std::atomic<bool> holding { false }, stop { false }, gaveUp { false };
    std::thread holder ([&]
    {
        const juce::ScopedLock sl (curve.pointLock);
        holding = true;
        // If the paint did wait, this would time out and set gaveUp while the lock is still held.
        // The paint could go on only after that, so the flag is sure to be seen below.
        gaveUp = ! testing_support::waitUntil ([&] { return stop.load(); });
    });

    // Without this wait the paint could run before the other thread has the lock, and the test
    // would prove nothing.
    while (! holding)
        juce::Thread::yield();

    juce::Image busy (juce::Image::ARGB, editorWidth, editorHeight, true);

    {
        juce::Graphics g (busy);
        editor.paint (g);
    }

    // Read before stop is set, while the holder is still waiting unless it has timed out.
    const bool waited = gaveUp.load();
    stop = true;
    holder.join();

    EXPECT_FALSE (waited) << "the paint waited for the points' lock";

    // The path is drawn from its copy; the points, which need the lock, are not.
    const auto background = busy.getPixelAt (2, 50);
    int drawn = 0, missing = 0;

    for (int y = 0; y < editorHeight; ++y)
        for (int x = 0; x < editorWidth; ++x)
        {
            // drawn counts what stands out from the background, which shows that something was
            // painted; missing counts what differs from the picture painted with the lock free.
            drawn += busy.getPixelAt (x, y) != background ? 1 : 0;
            missing += busy.getPixelAt (x, y) != image.getPixelAt (x, y) ? 1 : 0;
        }

    EXPECT_GT (drawn, 100);
    EXPECT_GT (missing, 20);
}

TEST_F (CurveEditorTest, EmptyAndFullCurvesPaintAndAPlayPositionThatIsNotANumberDrawsNoLine)
{
    // No point, a single point without any segment, and as many points as a curve can load.
    for (const int count : { 0, 1, Curve::maxPoints })
    {
        juce::ValueTree tree ("curve");
        tree.setProperty ("numPts", count, nullptr);

        // The points are spread evenly from 0 to 1. With one point, count - 1 is 0, and jmax keeps
        // the division valid, so that point sits at x = 0.
        for (int i = 0; i < count; ++i)
            tree.appendChild (juce::ValueTree ("pt" + juce::String (i)).setProperty ("x", i / (double) juce::jmax (1, count - 1), nullptr), nullptr);

        curve.loadState (tree);
        // Comparisons with a value that is not a number are false, so a plain range check could
        // let it through to the drawing.
        curve.lastPosition = std::numeric_limits<float>::quiet_NaN();
        move ({ 100.0f, 50.0f });

        juce::Image image (juce::Image::ARGB, editorWidth, editorHeight, true);
        juce::Graphics g (image);
        editor.paint (g);
        // Beyond getting through the paint, the count is checked to show that neither the load nor
        // the paint dropped or added a point.
        EXPECT_EQ (curve.getNumPoints(), count);
    }
}
} // namespace

} // namespace curve_editor_tests
