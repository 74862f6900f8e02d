#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The product colour ids (10000..10034) the code reads by name. */
namespace ProductColourIds
{
constexpr int text = 10006;          // parameter menu items
constexpr int modulatorBase = 10020; // every modulator's colour starts here
} // namespace ProductColourIds

/** A product colour id (10000..10034) of the default look and feel, or the
    fallback while the default look and feel does not define it. The default look
    and feel lives on the framework's desktop, which only the message thread may
    make: any other thread gets the fallback. */
inline juce::Colour findProductColour (int colourId, juce::Colour fallback)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return fallback;

    auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
    return lf.isColourSpecified (colourId) ? lf.findColour (colourId) : fallback;
}
