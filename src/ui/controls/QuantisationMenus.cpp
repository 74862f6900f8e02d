#include "QuantisationMenus.h"

namespace
{
struct Choice
{
    const char* text;
    int value;
};

// Bit k of a mask: the note k semitones above the base key belongs to the scale.
constexpr Choice scales[] = {
    { "none", 1 },          { "semis", 4095 },       { "major", 2741 },      { "minor", 1453 },     { "maj pent", 661 },
    { "min pent", 1193 },   { "maj blue", 669 },     { "min blue", 1257 },   { "spanish", 1459 },   { "gypsy", 2483 },
    { "mixolydian", 1717 }, { "dorian", 1709 },      { "phrygian", 1451 },   { "locrian", 1387 },    { "whole tone", 1365 },
    { "diminished", 2925 }, { "half Dim", 1755 },    { "Mel Minor Asc", 2733 },
    // Stored values of 2773 once came from an entry that carried this set under another name.
    { "lydian", 2773 },
};

constexpr Choice beats[] = {
    { "none", 0 }, { "dotted", 2 }, { "straight", 3 }, { "triplets", 4 }, { "common", 5 }, { "all ints", 6 },
};
} // namespace

void addQuantisationMenus (juce::PopupMenu& menu, int currentIndex, int mode)
{
    if (mode == 0)
    {
        for (const auto& b : beats)
            menu.addItem (50000 + b.value, b.text, true, b.value == 0 ? currentIndex <= 0 : currentIndex == b.value);
    }
    else if (mode == 1)
    {
        for (const auto& s : scales)
            menu.addItem (40000 + s.value, s.text, true, currentIndex == s.value);
    }
}
