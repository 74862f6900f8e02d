#pragma once

#include <juce_graphics/juce_graphics.h>

class QuindleEQAP;

/** How the editors draw the parametric equaliser: its response curves as paths, made
    from the numbers the equaliser keeps (updateResponseCurves), with x the curve point's
    index and y the level in dB; and its bands' colours. */
namespace equaliser_drawing
{
/** Band b's curve, closed down to the level its mode rests at (-24 dB for the shelves
    and the peak, 0 dB for the others); empty for a band not set and enabled, or no band. */
juce::Path bandPath (const QuindleEQAP& equaliser, int b);

/** The bands on both channels, multiplied; empty before the first curves. */
juce::Path summedPath (const QuindleEQAP& equaliser);

/** Band b's colour: the default look and feel's colour of it (StyleSheet::firstEqualiserBandColourId + b). */
juce::Colour bandColour (int b);
} // namespace equaliser_drawing
