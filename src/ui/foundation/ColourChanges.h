#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** How new colours reach what was painted with the old ones. Message thread only. */

/** Sends a look-and-feel change to every window on the desktop drawn with lookAndFeel,
    and to alsoTell when given (a window not on the desktop yet), so that colours they
    worked out from its old palette are worked out again. Call it once the look and
    feel's colours are final: a seed shared by every window has just changed. */
void tellOpenWindowsOfNewColours (const juce::LookAndFeel& lookAndFeel, juce::Component* alsoTell = nullptr);

/** Colour id of c as its paint sees it: from the colours a ColorShiftingComponent keeps
    for painting when c is one and keeps that id, else looked up. For paint helpers that
    draw for any component. */
juce::Colour colourForPainting (const juce::Component& c, int colourId);
