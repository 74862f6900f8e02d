#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The two buttons the modulation row's side panels (meta knobs, MIDI modulators)
    share, styled in one place so that the panels look alike. */
namespace SidePanelButtons
{
/** A toggling ">>"/"<<" button drawn as text only: grey when off, white when on. */
void styleCollapseButton (juce::TextButton& button);

/** A toggling button showing the style sheet's link icon: grey when off, white when on. */
void styleLinkButton (juce::DrawableButton& button, const juce::String& tooltip);

/** An icon's outline stroked once into a filled shape that draws as the stroked icon does.
    A button copies its images, and a copy of a stroked drawable strokes its path again. */
std::unique_ptr<juce::DrawablePath> strokedIcon (const juce::Path& icon, juce::Colour colour, float thickness);
} // namespace SidePanelButtons
