#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Fills a menu with the quantisation choices of a parameter: mode 0 the beat
    choices (ids 50000 + beat index), mode 1 the pitch scales (ids 40000 + the
    scale's 12-bit note mask above the base key), the current one ticked. */
void addQuantisationMenus (juce::PopupMenu& menu, int currentIndex, int mode);
