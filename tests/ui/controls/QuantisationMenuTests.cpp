/*
 * Builds the popup that addQuantisationMenus fills and checks the ids, texts and ticks of its
 * items. The helper itemsOf flattens a menu into plain Item records, which tickedIds and notesOf
 * then reduce to what each test compares. Mode 0 numbers its items 50000 plus the index, while
 * mode 1 numbers them 40000 plus a twelve-bit note mask, so an id alone gives back the stored
 * value.
 */
#include "ui/controls/QuantisationMenus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quantisation_menu_tests
{
namespace
{
struct Item
{
    int id;
    juce::String text;
    bool ticked;
};

std::vector<Item> itemsOf (int currentIndex, int mode)
{
    juce::PopupMenu menu;
    addQuantisationMenus (menu, currentIndex, mode);
    std::vector<Item> items;

    // The iterator stays on the top level by default, so entries inside a submenu would not be
    // counted here.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.push_back ({ it.getItem().itemID, it.getItem().text, it.getItem().isTicked });

    return items;
}

std::vector<int> tickedIds (const std::vector<Item>& items)
{
    std::vector<int> ids;
    for (const auto& i : items)
        if (i.ticked)
            ids.push_back (i.id);
    return ids;
}

/** The notes (semitones above the base key) a pitch item's id stands for. */
std::vector<int> notesOf (int id)
{
    std::vector<int> notes;
    // Bit k of the mask is the note k semitones up: 42741 leaves 2741 = 2048 + 512 + 128 + 32 + 16
    // + 4 + 1, which is 0, 2, 4, 5, 7, 9, 11.
    for (int k = 0; k < 12; ++k)
        if (((id - 40000) >> k) & 1)
            notes.push_back (k);
    return notes;
}
} // namespace

TEST (QuantisationMenus, BeatChoicesSkipIndexOneAndTickTheCurrent)
{
    const auto items = itemsOf (4, 0);
    const std::vector<std::pair<int, juce::String>> expected {
        { 50000, "none" }, { 50002, "dotted" }, { 50003, "straight" }, { 50004, "triplets" }, { 50005, "common" }, { 50006, "all ints" },
    };

    // Stops here on a size mismatch, since the loop indexes expected by the position in items.
    ASSERT_EQ (items.size(), expected.size());
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ (std::make_pair (items[i].id, items[i].text), expected[i]);

    struct Case { int current; std::vector<int> ticked; };
    // A negative index counts as "none", while index 1 has no item and so leaves nothing ticked.
    for (const auto& c : { Case { 4, { 50004 } }, Case { 0, { 50000 } }, Case { -3, { 50000 } }, Case { 1, {} }, Case { 6, { 50006 } } })
        EXPECT_EQ (tickedIds (itemsOf (c.current, 0)), c.ticked) << c.current;
}

TEST (QuantisationMenus, PitchChoicesCarryTheirNoteSets)
{
    const auto items = itemsOf (2741, 1);
    ASSERT_EQ (items.size(), 19u);
    EXPECT_EQ (tickedIds (items), std::vector<int> { 42741 });

    struct Case { const char* text; std::vector<int> notes; };
    for (const auto& c : { Case { "none", { 0 } }, Case { "major", { 0, 2, 4, 5, 7, 9, 11 } }, Case { "minor", { 0, 2, 3, 5, 7, 8, 10 } },
                           Case { "min pent", { 0, 3, 5, 7, 10 } }, Case { "locrian", { 0, 1, 3, 5, 6, 8, 10 } },
                           Case { "lydian", { 0, 2, 4, 6, 7, 9, 11 } },
                           Case { "whole tone", { 0, 2, 4, 6, 8, 10 } }, Case { "Mel Minor Asc", { 0, 2, 3, 5, 7, 9, 11 } } })
    {
        const auto found = std::find_if (items.begin(), items.end(), [&] (const Item& i) { return i.text == c.text; });
        ASSERT_NE (found, items.end()) << c.text;
        EXPECT_EQ (notesOf (found->id), c.notes) << c.text;
    }

    EXPECT_EQ (items.front().text, "none");
    EXPECT_EQ (items[1].id, 44095); // "semis": all twelve
    // A mask that no listed scale has ticks nothing, and a mode other than the two known ones adds
    // no items.
    EXPECT_TRUE (tickedIds (itemsOf (12345, 1)).empty());
    EXPECT_TRUE (itemsOf (0, 7).empty());
}

TEST (QuantisationMenus, LydianSetKeepsItsStoredMaskAtTheEnd)
{
    // Parameters saved with mask 2773 still find their scale ticked, under its own name.
    const auto items = itemsOf (2773, 1);
    ASSERT_FALSE (items.empty());
    EXPECT_EQ (items.back().text, "lydian");
    EXPECT_EQ (items.back().id, 42773);
    EXPECT_EQ (tickedIds (items), std::vector<int> { 42773 });
    // 1387 is 1024 + 256 + 64 + 32 + 8 + 2 + 1, the locrian set, so the two scales keep separate
    // ids and ticks.
    EXPECT_EQ (tickedIds (itemsOf (1387, 1)), std::vector<int> { 41387 });
}

} // namespace quantisation_menu_tests
