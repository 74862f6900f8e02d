#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A product colour id (10000..10034) of the default look and feel, or the
    fallback while the default look and feel does not define it. */
inline juce::Colour findProductColour (int colourId, juce::Colour fallback)
{
    auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
    return lf.isColourSpecified (colourId) ? lf.findColour (colourId) : fallback;
}
