#include "ResultColumnsSupport.h"

#include "ui/browser/PresetColumn.h"

namespace
{
using namespace browser_testing;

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

class PresetRows : public ResultColumnsTest
{
protected:
    /** A pixel of a row as painted, away from its text. */
    static juce::Colour backgroundOf (PresetItem& row)
    {
        return snapshots::render (row).getPixelAt (row.getWidth() - 2, 1);
    }
};

TEST_F (PresetRows, AListGetsOneRowPerNamedEntryAndRowsAreReusedForTheNextList)
{
    PresetColumn column;
    column.setSize (300, 10);

    auto three = listOf ({ { { "name", "A" } }, { { "path", "/x" } }, { { "title", "C" } } });
    column.setPresetList (three);
    ASSERT_EQ (column.getNumItems(), 2) << "an entry without name and title gets no row";
    EXPECT_EQ (column.getHeight(), 60);
    EXPECT_EQ (column.getItem (1)->getEntry(), three.getChild (2));
    EXPECT_EQ (column.getItem (1)->getBounds(), juce::Rectangle<int> (0, 20, 300, 20));

    auto* firstRow = column.getItem (0);
    auto longer = listOf ({ { { "name", "A" } }, { { "name", "B" } }, { { "name", "C" } }, { { "name", "D" } } });
    column.setPresetList (longer);
    ASSERT_EQ (column.getNumItems(), 4);
    EXPECT_EQ (column.getItem (0), firstRow) << "rows are reused";
    EXPECT_EQ (column.getItem (0)->getEntry(), longer.getChild (0));

    auto shorter = listOf ({ { { "name", "A" } } });
    column.setPresetList (shorter);
    EXPECT_EQ (column.getNumItems(), 1);
    EXPECT_EQ (column.getNumChildComponents(), 1) << "surplus rows are removed";
    EXPECT_EQ (column.getHeight(), 40);

    column.setPresetList ({});
    EXPECT_EQ (column.getNumItems(), 0);
}

TEST_F (PresetRows, AnAddedEntryGetsARowUnlessAShownRowNowHasItsTitleOrName)
{
    using Properties = std::vector<std::pair<const char*, juce::var>>;

    auto entryOf = [] (const Properties& properties)
    {
        juce::ValueTree entry ("preset");

        for (const auto& [key, value] : properties)
            entry.setProperty (key, value, nullptr);

        return entry;
    };

    struct Case
    {
        const char* what;
        Properties shown, added;
        std::function<void (juce::ValueTree list)> change; // done to the shown rows' list after rows were added
        bool getsRow;
    };

    auto rename = [] (const char* to) { return [to] (juce::ValueTree list) { list.getChild (0).setProperty ("name", to, nullptr); }; };

    const Case cases[] = {
        { "the same name", { { "name", "Pad" } }, { { "name", "Pad" } }, {}, false },
        { "a name that differs in case", { { "name", "Pad" } }, { { "name", "pad" } }, {}, true },
        { "the same title, another name", { { "title", "Pad" }, { "name", "a" } }, { { "title", "Pad" }, { "name", "b" } }, {}, false },
        { "a title that only a shown name has", { { "name", "Pad" } }, { { "title", "Pad" } }, {}, true },
        { "a shown whole number", { { "name", 5 } }, { { "name", "5" } }, {}, false },
        { "a shown fraction", { { "name", 1.5 } }, { { "name", "1.5" } }, {}, false },
        { "a number against a shown text", { { "name", "7" } }, { { "name", 7 } }, {}, false },
        { "a name a shown entry was renamed to", { { "name", "Pad" } }, { { "name", "Lead" } }, rename ("Lead"), false },
        { "the name a shown entry gave up", { { "name", "Pad" } }, { { "name", "Pad" } }, rename ("Lead"), true },
        { "a title a shown entry lost", { { "title", "Pad" }, { "name", "a" } }, { { "title", "Pad" } },
          [] (juce::ValueTree list) { list.getChild (0).removeProperty ("title", nullptr); }, true },
        { "a name given to a shown entry taken out of its list",
          { { "name", "Pad" } },
          { { "name", "Lead" } },
          [] (juce::ValueTree list)
          {
              auto entry = list.getChild (0);
              list.removeChild (entry, nullptr);
              entry.setProperty ("name", "Lead", nullptr);
          },
          false },
    };

    for (const auto& c : cases)
    {
        PresetColumn column;
        column.setSize (300, 10);
        juce::ValueTree list ("presets");
        list.appendChild (entryOf (c.shown), nullptr);
        column.setPresetList (list);

        // Rows added one at a time, before and after the change, as merges add them.
        auto add = [&] (const Properties& properties)
        {
            const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());
            auto entry = entryOf (properties);
            list.appendChild (entry, nullptr);
            column.addPresetItem (entry);
            return entry;
        };

        add ({ { "name", "Earlier" } });

        if (column.getNumItems() != 2)
        {
            ADD_FAILURE() << c.what << ": " << column.getNumItems() << " rows before the change";
            continue;
        }

        if (c.change)
        {
            const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());
            c.change (list);
        }

        const auto entry = add (c.added);
        EXPECT_EQ (column.getNumItems(), c.getsRow ? 3 : 2) << c.what;

        if (c.getsRow && column.getNumItems() == 3)
        {
            EXPECT_EQ (column.getItem (2)->getEntry(), entry) << c.what;
        }
    }
}

TEST_F (PresetRows, AnEntryInsertedWithinTheListTakesItsPlaceAndTheRowsBelowMoveDown)
{
    PresetColumn column;
    column.setSize (300, 10);
    auto list = listOf ({ { { "name", "A" } }, { { "name", "B" } }, { { "name", "C" } } });
    column.setPresetList (list);

    juce::ValueTree entry ("preset");
    entry.setProperty ("name", "Between", nullptr);
    list.addChild (entry, 1, nullptr);
    column.addPresetItem (entry);

    ASSERT_EQ (column.getNumItems(), 4);
    EXPECT_EQ (column.getHeight(), 100);

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (column.getItem (i)->getEntry(), list.getChild (i)) << i;
        EXPECT_EQ (column.getItem (i)->getBounds(), juce::Rectangle<int> (0, 20 * i, 300, 20)) << i;
    }

    column.setSize (250, column.getHeight());
    EXPECT_EQ (column.getItem (3)->getBounds(), juce::Rectangle<int> (0, 60, 250, 20)) << "a new width lays out every row";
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

    for (const auto& c : { Case { 132.0f + tw, 1 }, Case { 131.0f + tw, 0 }, Case { 400.0f, 3 } })
    {
        const auto pills = PresetItem::layoutPills (" dark , warm,,bright ", (int) std::ceil (c.width), 20, font);
        ASSERT_EQ (pills.size(), c.pills) << c.width;

        if (c.pills > 0)
        {
            const auto& last = pills.getReference (pills.size() - 1);
            EXPECT_EQ (last.text, "bright");
            EXPECT_FLOAT_EQ (last.bounds.getRight(), std::ceil (c.width) - 4.0f);
            EXPECT_FLOAT_EQ (last.bounds.getHeight(), 16.0f);
            EXPECT_FLOAT_EQ (last.bounds.getY(), 2.0f);
        }

        for (const auto& pill : pills)
            EXPECT_GE (pill.bounds.getX(), 120.0f);
    }

    EXPECT_EQ (PresetItem::layoutPills ("\"a,b\",c", 400, 20, font).getFirst().text, "\"a,b\"") << "a quoted comma does not split";

    // Painted: the pill's fill where layoutPills puts it, plain row beside it.
    PresetItem row (listOf ({ { { "name", "Pad" }, { "tags", "bright" } } }).getChild (0));
    row.setSize (300, 20);
    const auto image = snapshots::render (row);
    const auto pill = PresetItem::layoutPills ("bright", 300, 20, StyleSheet::withProductFace (juce::Font (10.0f), row)).getFirst().bounds;
    const auto inside = image.getPixelAt ((int) pill.getX() + 2, 4);
    const auto outside = image.getPixelAt ((int) pill.getX() - 3, 4);
    EXPECT_NE (inside, outside);
    EXPECT_EQ (outside, image.getPixelAt (200, 4));
}

TEST_F (PresetRows, ALongTitleStopsWhereTheTagsBegin)
{
    PresetItem row (listOf ({ { { "name", juce::String::repeatedString ("W", 60) } } }).getChild (0));
    row.setSize (200, 20);
    const auto image = snapshots::render (row);
    const auto plain = image.getPixelAt (199, 1);

    bool textInTitle = false, textPastTitle = false;

    for (int y = 0; y < 20; ++y)
    {
        for (int x = 4; x < 70; ++x)
            textInTitle |= image.getPixelAt (x, y) != plain;

        for (int x = 72; x < 200; ++x)
            textPastTitle |= image.getPixelAt (x, y) != plain;
    }

    EXPECT_TRUE (textInTitle);
    EXPECT_FALSE (textPastTitle) << "the title of a 200-pixel row has 66 pixels";
}

/** A row that is told where the mouse is. */
class PointedRow : public PresetItem
{
public:
    using PresetItem::PresetItem;
    bool pointedAt = false;

protected:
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
    odd.setSelected (false);

    odd.pointedAt = true;
    EXPECT_NEAR (backgroundOf (odd).getBrightness() / oddBrightness, 1.5f, 0.05f);
    EXPECT_EQ (odd.getHoverCounter(), 0);

    // The mouse leaves; the fade runs on the row's ticks, driven here by the test.
    odd.pointedAt = false;

    for (int i = 0; i < 25; ++i)
        odd.advanceFade();

    EXPECT_NEAR (backgroundOf (odd).getBrightness() / oddBrightness, 1.25f, 0.05f);

    for (int i = 0; i < 30; ++i)
        odd.advanceFade();

    EXPECT_EQ (odd.getHoverCounter(), PresetItem::fadeTicks);
    EXPECT_NEAR (backgroundOf (odd).getBrightness() / oddBrightness, 1.0f, 0.03f);
}

TEST_F (PresetRows, ARowDragsItsPathOnlyOnceTheMouseHasMovedMoreThanNinePixels)
{
    PresetColumn column;
    column.setSize (300, 10);
    column.setPresetList (listOf ({ { { "name", "Pad" }, { "download_link", "https://example.invalid/pad.fx" }, { "path", "/presets/Pad.fx" } } }));
    column.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    column.setVisible (true);
    auto& row = *column.getItem (0);
    const juce::ModifierKeys held (juce::ModifierKeys::leftButtonModifier);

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

    EXPECT_EQ (PresetItem::dragDescriptionOf (listOf ({ { { "name", "a" }, { "preview_link", "p" }, { "download_link", "d" } } }).getChild (0)), "d");
    EXPECT_EQ (PresetItem::dragDescriptionOf (listOf ({ { { "name", "a" }, { "preview_link", "p" } } }).getChild (0)), "p");
    EXPECT_EQ (PresetItem::dragDescriptionOf (listOf ({ { { "name", "a" } } }).getChild (0)), "");

    const auto image = PresetItem::createDragImage ("Pad", juce::Colours::darkgrey, juce::Colours::white, juce::Colours::orange);
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 200, 20));
    EXPECT_EQ (image.getPixelAt (100, 0), juce::Colours::orange) << "a one-pixel outline in the control colour";
}
} // namespace
