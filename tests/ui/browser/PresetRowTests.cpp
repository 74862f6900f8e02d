/*
 * Checks the column that lists presets as rows of 20 px, and the painting and dragging of a single
 * row. Tests build "presets" trees with listOf, hand them to a column and compare its row count,
 * height, positions and entries with the tree. Where a viewport shows part of the column, rows
 * exist only for the visible stretch, so those tests also count the rows made. A new entry goes
 * into the tree first and is then announced through addPresetItem. Row tests render to an image
 * and read pixels, or send mouse events through a window's peer.
 */
#include "ResultColumnsSupport.h"

#include "ui/browser/PresetColumn.h"

namespace preset_row_tests
{
namespace
{
using namespace browser_testing;

// Each inner list becomes one "preset" child, in the order given, and its pairs become that
// child's properties. An empty outer list gives a valid tree without children, which is not the
// same as the invalid tree that {} makes.
juce::ValueTree listOf (std::initializer_list<std::initializer_list<std::pair<const char*, juce::var>>> entries)
{
    juce::ValueTree list ("presets");

    for (const auto& properties : entries)
    {
        juce::ValueTree entry ("preset");

        for (const auto& [key, value] : properties)
            entry.setProperty (key, value, nullptr);

        list.appendChild (entry, nullptr);
    }

    return list;
}

/** A column 300 wide in a viewport that shows viewHeight of it, showing list. */
struct ViewedColumn
{
    ViewedColumn (const juce::ValueTree& list, int viewHeight)
    {
        // The false leaves ownership with this struct: column is a member, so the viewport must
        // not delete it.
        viewport.setViewedComponent (&column, false);
        viewport.setSize (320, viewHeight);
        column.setSize (300, 10);
        // The list comes last, when the column already has its width and sits in a viewport of
        // known height, so the rows made here are those that show.
        column.setPresetList (list);
    }

    PresetColumn column;
    juce::Viewport viewport; // let go of the column first
};

class PresetRows : public ResultColumnsTest
{
protected:
    /** A pixel of a row as painted, away from its text. */
    static juce::Colour backgroundOf (PresetItem& row)
    {
        // Two pixels in from the right edge and one below the top, so neither a title nor a pill
        // is sampled.
        return snapshots::render (row).getPixelAt (row.getWidth() - 2, 1);
    }
};

TEST_F (PresetRows, AListGetsOneRowPerEntryAndRowsAreReusedForTheNextList)
{
    PresetColumn column;
    column.setSize (300, 10);

    // The third entry has a title and no name; it must still get a row.
    auto three = listOf ({ { { "name", "A" } }, { { "name", "B" } }, { { "title", "C" } } });
    column.setPresetList (three);
    ASSERT_EQ (column.getNumItems(), 3);
    // The column is one row higher than its entries need: (3 + 1) * 20 = 80. The single entry
    // further down gives (1 + 1) * 20 = 40 by the same rule.
    EXPECT_EQ (column.getHeight(), 80);
    EXPECT_EQ (column.getItem (2)->getEntry(), three.getChild (2));
    EXPECT_EQ (column.getItem (1)->getBounds(), juce::Rectangle<int> (0, 20, 300, 20));

    // Kept to compare addresses after the next list: the same component must then show the new
    // list's first entry.
    auto* firstRow = column.getItem (0);
    auto longer = listOf ({ { { "name", "A" } }, { { "name", "B" } }, { { "name", "C" } }, { { "name", "D" } } });
    column.setPresetList (longer);
    ASSERT_EQ (column.getNumItems(), 4);
    EXPECT_EQ (column.getItem (0), firstRow) << "rows are reused";
    EXPECT_EQ (column.getItem (0)->getEntry(), longer.getChild (0));

    auto shorter = listOf ({ { { "name", "A" } } });
    column.setPresetList (shorter);
    EXPECT_EQ (column.getNumItems(), 1);
    EXPECT_EQ (column.getNumRowsMade(), 1) << "rows past the list's end are put away";
    EXPECT_EQ (column.getItem (1), nullptr);
    EXPECT_EQ (column.getHeight(), 40);

    // An invalid tree counts as an empty list and clears the rows.
    column.setPresetList ({});
    EXPECT_EQ (column.getNumItems(), 0);
}

// Scrolls a long list to its top, middle and end and checks at each stop that the rows match the
// tree while their number stays near what fits the view.
TEST_F (PresetRows, AViewportOfAThousandsLongListMakesRowsOnlyForWhatShows)
{
    constexpr int count = 2000, viewHeight = 300; // 15 rows show at a time
    juce::ValueTree list ("presets");

    for (int i = 0; i < count; ++i)
    {
        juce::ValueTree entry ("preset");
        entry.setProperty ("name", "Preset " + juce::String (i), nullptr);
        list.appendChild (entry, nullptr);
    }

    ViewedColumn viewed (list, viewHeight);
    auto& column = viewed.column;
    auto& viewport = viewed.viewport;

    /** Every made row shows the entry at its place, where that place is. */
    const auto checkRows = [&] (const char* where)
    {
        for (auto* child : column.getChildren())
        {
            // A negative index marks a spare row, one kept for reuse that stands for no entry at
            // the moment; it must be hidden.
            const auto index = column.indexOfItem (child);

            if (index < 0)
            {
                EXPECT_FALSE (child->isVisible()) << where << ": a spare row shows";
                continue;
            }

            auto* row = dynamic_cast<PresetItem*> (child);
            // A failed ASSERT leaves this lambda only; the test itself goes on with its next step.
            ASSERT_NE (row, nullptr);
            EXPECT_EQ (row->getEntry(), list.getChild (index)) << where << " row " << index;
            EXPECT_EQ (row->getY(), index * PresetItem::rowHeight) << where << " row " << index;
            EXPECT_TRUE (row->isVisible()) << where << " row " << index;
        }
    };

    // 2000 entries and the one extra row height give 2001 * 20 = 40020.
    EXPECT_EQ (column.getHeight(), (count + 1) * PresetItem::rowHeight);
    EXPECT_EQ (column.getNumRowsMade(), viewHeight / PresetItem::rowHeight);
    checkRows ("top");

    // The view then covers y 20007 to 20307. Row 1000 starts at 20000 and row 1015 at 20300, so
    // both are cut and 16 rows are needed instead of 15.
    viewport.setViewPosition (0, 1000 * PresetItem::rowHeight + 7); // rows 1000 to 1015, partly
    EXPECT_EQ (column.getNumRowsMade(), viewHeight / PresetItem::rowHeight + 1);
    // None of the 15 rows made at the top is in view here. Without reuse there would be 31
    // children; the limit is 16.
    EXPECT_LE (column.getNumChildComponents(), viewHeight / PresetItem::rowHeight + 1) << "the rows that left are reused";
    EXPECT_EQ (column.indexOfItem (column.getItem (1000)), 1000);
    checkRows ("middle");

    // The viewport clamps this to the last possible position, 40020 - 300 = 39720, so the last
    // entry and the blank stretch under it are in view.
    viewport.setViewPosition (0, column.getHeight());
    EXPECT_EQ (column.indexOfItem (column.getItem (count - 1)), count - 1);
    checkRows ("end");

    // An entry appended while the end shows gets its row at once.
    juce::ValueTree added ("preset");
    added.setProperty ("name", "Added", nullptr);
    // The tree gets the entry before the column hears of it, since addPresetItem is passed no
    // index.
    list.appendChild (added, nullptr);
    column.addPresetItem (added);
    EXPECT_EQ (column.getNumItems(), count + 1);
    viewport.setViewPosition (0, column.getHeight());
    // The old count is the new entry's index: rows 0 to 1999 existed before, so the added one is
    // 2000.
    EXPECT_EQ (column.getItem (count)->getEntry(), added);
    checkRows ("appended");

    viewport.setViewedComponent (nullptr, false);
}

TEST_F (PresetRows, AnEntryInsertedWithinTheListTakesItsPlaceAndTheRowsBelowMoveDown)
{
    PresetColumn column;
    column.setSize (300, 10);
    auto list = listOf ({ { { "name", "A" } }, { { "name", "B" } }, { { "name", "C" } } });
    column.setPresetList (list);

    juce::ValueTree entry ("preset");
    entry.setProperty ("name", "Between", nullptr);
    // Index 1 puts the entry between A and B. The column has to find that place from the tree, so
    // this must come before addPresetItem.
    list.addChild (entry, 1, nullptr);
    column.addPresetItem (entry);

    ASSERT_EQ (column.getNumItems(), 4);
    // Four entries and the extra row height: (4 + 1) * 20.
    EXPECT_EQ (column.getHeight(), 100);

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (column.getItem (i)->getEntry(), list.getChild (i)) << i;
        EXPECT_EQ (column.getItem (i)->getBounds(), juce::Rectangle<int> (0, 20 * i, 300, 20)) << i;
    }

    // The height is passed on unchanged, so the narrower width alone must bring the rows to 250.
    column.setSize (250, column.getHeight());
    EXPECT_EQ (column.getItem (3)->getBounds(), juce::Rectangle<int> (0, 60, 250, 20)) << "a new width lays out every row";
}

TEST_F (PresetRows, EntriesAppendedWithinOneMessageAreLaidOutTogetherAfterIt)
{
    constexpr int viewHeight = 300, appended = 500; // 15 rows show at a time
    auto list = listOf ({ { { "name", "First" } } });
    ViewedColumn viewed (list, viewHeight);
    auto& column = viewed.column;
    auto& viewport = viewed.viewport;

    // Counts size changes and ignores moves. A layout that alters the column's height shows up
    // here as one resize.
    struct Resizes : juce::ComponentListener
    {
        void componentMovedOrResized (juce::Component&, bool, bool wasResized) override { count += wasResized ? 1 : 0; }
        int count = 0;
    } resizes;

    // Attached after the list was set, so the first layout is not counted.
    column.addComponentListener (&resizes);
    const auto append = [&] (const juce::String& name)
    {
        juce::ValueTree entry ("preset");
        entry.setProperty ("name", name, nullptr);
        list.appendChild (entry, nullptr);
        column.addPresetItem (entry);
    };

    // No message is delivered during this loop, so all 500 appends fall into one message and their
    // layout is still waiting when it ends.
    for (int i = 1; i <= appended; ++i)
        append ("Added " + juce::String (i));

    EXPECT_EQ (column.getNumItems(), appended + 1) << "the count follows each entry at once";
    // Asked for before the layout has run: the item for the newest entry must be there already.
    EXPECT_EQ (column.getItem (appended)->getEntry(), list.getChild (appended));

    testing_support::deliverPostedMessages();
    EXPECT_EQ (resizes.count, 1) << "one layout for the whole burst";
    // "First" and the 500 appended make 501 entries, and with the extra row height 502 * 20 =
    // 10040.
    EXPECT_EQ (column.getHeight(), (appended + 2) * PresetItem::rowHeight);
    EXPECT_EQ (column.getNumRowsMade(), viewHeight / PresetItem::rowHeight) << "the rows that show, and no others";

    for (int i = 0; i < viewHeight / PresetItem::rowHeight; ++i)
        EXPECT_EQ (column.getItem (i)->getEntry(), list.getChild (i)) << i;

    // An entry inserted within the list moves rows: it is laid out at once, appends waiting or not.
    append ("Last");
    juce::ValueTree inserted ("preset");
    inserted.setProperty ("name", "Inserted", nullptr);
    // The list now starts First, Inserted, Added 1, which the checks below read at indexes 1 and
    // 2.
    list.addChild (inserted, 1, nullptr);
    column.addPresetItem (inserted);
    // "Last" has had no message to be laid out in, yet the height must include it: 501 + 2 = 503
    // entries and the extra row give 504 * 20 = 10080.
    EXPECT_EQ (column.getHeight(), (appended + 4) * PresetItem::rowHeight);
    EXPECT_EQ (column.getItem (1)->getEntry(), inserted);
    EXPECT_EQ (column.getItem (2)->getEntry()["name"], juce::var ("Added 1"));

    // resizes is declared after the column's owner and so is destroyed before it; the column must
    // not keep a pointer to it.
    column.removeComponentListener (&resizes);
    viewport.setViewedComponent (nullptr, false);
}

TEST_F (PresetRows, TagsArePillsFromTheRightThatLeaveTheTitleItsRoom)
{
    const juce::Font font (10.0f);
    const auto tw = font.getStringWidthFloat ("bright");

    struct Case
    {
        float width;
        int pills;
    };

    // The title keeps 120 px and the right edge 4, so a width of 132 + tw leaves tw + 8 for the
    // pill of "bright", which is just enough. Rounding up adds less than 1, so 131 + tw stays
    // below that limit and gets no pill.
    for (const auto& c : { Case { 132.0f + tw, 1 }, Case { 131.0f + tw, 0 }, Case { 400.0f, 3 } })
    {
        // The spaces around tags are trimmed and the empty tag between the two commas is dropped,
        // which leaves three tags.
        const auto pills = PresetItem::layoutPills (" dark , warm,,bright ", (int) std::ceil (c.width), 20, font);
        ASSERT_EQ (pills.size(), c.pills) << c.width;

        if (c.pills > 0)
        {
            // Pills come back in the order of the tags, the last one rightmost. It is also the one
            // that stays when there is room for one.
            const auto& last = pills.getReference (pills.size() - 1);
            EXPECT_EQ (last.text, "bright");
            EXPECT_FLOAT_EQ (last.bounds.getRight(), std::ceil (c.width) - 4.0f);
            EXPECT_FLOAT_EQ (last.bounds.getHeight(), 16.0f);
            EXPECT_FLOAT_EQ (last.bounds.getY(), 2.0f);
        }

        for (const auto& pill : pills)
            EXPECT_GE (pill.bounds.getX(), 120.0f);
    }

    // The quotes stay part of the tag's text.
    EXPECT_EQ (PresetItem::layoutPills ("\"a,b\",c", 400, 20, font).getFirst().text, "\"a,b\"") << "a quoted comma does not split";

    // Painted: the pill's fill where layoutPills puts it, plain row beside it.
    PresetItem row (listOf ({ { { "name", "Pad" }, { "tags", "bright" } } }).getChild (0));
    row.setSize (300, 20);
    const auto image = snapshots::render (row);
    // The font must be the one the row paints with, or the computed bounds would not match the
    // painted pill.
    const auto pill = PresetItem::layoutPills ("bright", 300, 20, StyleSheet::withProductFace (juce::Font (10.0f), row)).getFirst().bounds;
    // Pills cover y 2 to 18 in a 20 px row, so y 4 cuts through the pill; the two samples lie on
    // either side of its left edge.
    const auto inside = image.getPixelAt ((int) pill.getX() + 2, 4);
    const auto outside = image.getPixelAt ((int) pill.getX() - 3, 4);
    EXPECT_NE (inside, outside);
    EXPECT_EQ (outside, image.getPixelAt (200, 4));
}

TEST_F (PresetRows, ALongTitleRunsUpToTheTagsAndNoFurther)
{
    // Against the same row without a title, what the title adds lies left of its limit:
    // 4 px before the first pill, or before the right edge in a row without tags.
    for (const juce::String tags : { "", "bright,warm" })
    {
        SCOPED_TRACE (tags);

        // Paints a fresh row for each name. The list is a temporary, but its entry is reference
        // counted and outlives it.
        auto render = [&tags] (const juce::String& name)
        {
            PresetItem row (listOf ({ { { "name", name }, { "tags", tags } } }).getChild (0));
            row.setSize (200, 20);
            return snapshots::render (row);
        };

        // Serves only to get the font for the pill layout; it is not painted.
        PresetItem probe (listOf ({ { { "name", "x" } } }).getChild (0));
        const auto pills = PresetItem::layoutPills (tags, 200, 20, StyleSheet::withProductFace (juce::Font (10.0f), probe));
        // 200 - 4 for a row without tags. With tags, the loop below lowers it to 4 px before the
        // leftmost pill.
        int limit = 196;

        for (const auto& pill : pills)
            limit = juce::jmin (limit, (int) pill.bounds.getX() - 4);

        // Sixty wide letters overfill the 200 px row, so the title is bound to meet its limit.
        const auto titled = render (juce::String::repeatedString ("W", 60)), untitled = render ({});
        auto columnDiffers = [&] (int x)
        {
            for (int y = 0; y < 20; ++y)
                if (titled.getPixelAt (x, y) != untitled.getPixelAt (x, y))
                    return true;

            return false;
        };

        bool nearLimit = false, pastLimit = false;

        // One differing column among the 30 before the limit is enough: the title may be cut at a
        // whole letter.
        for (int x = limit - 30; x < limit; ++x)
            nearLimit |= columnDiffers (x);

        // Column limit itself belongs to neither scan. Without tags the scans cover 166 to 195 and
        // 197 to 199.
        for (int x = limit + 1; x < 200; ++x)
            pastLimit |= columnDiffers (x);

        EXPECT_TRUE (nearLimit) << "the title stops short of the room it has";
        EXPECT_FALSE (pastLimit) << "the title runs into the tags or the edge";
    }
}

/** A row that is told where the mouse is. */
class PointedRow : public PresetItem
{
public:
    using PresetItem::PresetItem;
    bool pointedAt = false;

protected:
    // Painting asks this for the hover state, so setting pointedAt before a render replaces a real
    // mouse.
    bool isUnderMouse() const override { return pointedAt; }
};

TEST_F (PresetRows, EvenRowsAreDarkerSelectedAndHoveredRowsBrighterAndTheHoverFadesOut)
{
    const auto list = listOf ({ { { "name", "A" } }, { { "name", "B" } } });
    PointedRow even (list.getChild (0)), odd (list.getChild (1));

    for (auto* row : { &even, &odd })
        row->setSize (300, 20);

    const auto oddBrightness = backgroundOf (odd).getBrightness();
    EXPECT_NEAR (backgroundOf (even).getBrightness() / oddBrightness, 0.75f, 0.03f);

    odd.setSelected (true);
    EXPECT_NEAR (backgroundOf (odd).getBrightness() / oddBrightness, 2.0f, 0.06f);
    // Deselected first, so that the next ratio comes from the hover alone.
    odd.setSelected (false);

    odd.pointedAt = true;
    EXPECT_NEAR (backgroundOf (odd).getBrightness() / oddBrightness, 1.5f, 0.05f);
    EXPECT_EQ (odd.getHoverCounter(), 0);

    // The mouse leaves; the fade runs on the row's ticks, driven here by the test.
    odd.pointedAt = false;

    // 25 ticks take away half of the hover's extra 0.5, which leaves 1.25.
    for (int i = 0; i < 25; ++i)
        odd.advanceFade();

    EXPECT_NEAR (backgroundOf (odd).getBrightness() / oddBrightness, 1.25f, 0.05f);

    for (int i = 0; i < 30; ++i)
        odd.advanceFade();

    // After 55 ticks in all the counter stands exactly at fadeTicks and the row is plain again.
    EXPECT_EQ (odd.getHoverCounter(), PresetItem::fadeTicks);
    EXPECT_NEAR (backgroundOf (odd).getBrightness() / oddBrightness, 1.0f, 0.03f);
}

TEST_F (PresetRows, ARowDragsItsPathOnlyOnceTheMouseHasMovedMoreThanNinePixels)
{
    PresetColumn column;
    column.setSize (300, 10);
    // The entry has both a path and a download link; the drag must carry the path.
    column.setPresetList (listOf ({ { { "name", "Pad" }, { "download_link", "https://example.invalid/pad.fx" }, { "path", "/presets/Pad.fx" } } }));
    // Mouse events are sent through a window's peer, and the column has one only once it is on the
    // desktop.
    column.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    column.setVisible (true);
    auto& row = *column.getItem (0);
    const juce::ModifierKeys held (juce::ModifierKeys::leftButtonModifier);

    // A move without buttons, then the press at x 20. The drag distance is measured from there: 29
    // is 9 px away, 30 is 10.
    testing_support::mouseThroughPeer (row, { 20, 10 }, {});
    testing_support::mouseThroughPeer (row, { 20, 10 }, held);
    testing_support::mouseThroughPeer (row, { 29, 10 }, held);
    EXPECT_FALSE (row.isDragAndDropActive()) << "9 pixels";

    testing_support::mouseThroughPeer (row, { 30, 10 }, held);
    EXPECT_TRUE (row.isDragAndDropActive()) << "10 pixels";
    EXPECT_EQ (row.getCurrentDragDescription(), juce::var ("/presets/Pad.fx"));

    // Released: the drag image goes (after its own short animation) before the row may.
    testing_support::mouseThroughPeer (row, { 30, 10 }, {});
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! row.isDragAndDropActive(); }));
    runMessageLoopFor (50);
    column.removeFromDesktop();

    // Without a path the download link is used, then the preview link, and an entry with none of
    // them gives an empty text.
    EXPECT_EQ (PresetItem::dragDescriptionOf (listOf ({ { { "name", "a" }, { "preview_link", "p" }, { "download_link", "d" } } }).getChild (0)), "d");
    EXPECT_EQ (PresetItem::dragDescriptionOf (listOf ({ { { "name", "a" }, { "preview_link", "p" } } }).getChild (0)), "p");
    EXPECT_EQ (PresetItem::dragDescriptionOf (listOf ({ { { "name", "a" } } }).getChild (0)), "");

    const auto image = PresetItem::createDragImage ("Pad", juce::Colours::darkgrey, juce::Colours::white, juce::Colours::orange);
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 200, 20));
    // The middle of the top edge, where nothing but the outline is painted.
    EXPECT_EQ (image.getPixelAt (100, 0), juce::Colours::orange) << "a one-pixel outline in the control colour";
}
} // namespace

} // namespace preset_row_tests
