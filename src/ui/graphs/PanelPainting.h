#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** Paint helpers shared by the effect panels. Each takes its colours from the
    component it paints for (the product colour ids of the style sheet). */

/** The angle (radians, from straight up, clockwise) towards which a panel whose centre
    sits at centreOnScreen leans its glow: towards the top of the screen at the work
    area's horizontal centre. Without a display the glow leans straight up (0). */
float glowAngle (juce::Point<float> centreOnScreen, std::optional<float> workAreaCentreX) noexcept;

/** A faint radial glow over the whole of c, leaning towards the top centre of the
    screen so that neighbouring panels look lit from one point. */
void drawGlowBackground (juce::Graphics& g, const juce::Component& c);

/** The same glow for a given lean angle (what drawGlowBackground uses). */
void drawGlowBackground (juce::Graphics& g, const juce::Component& c, float angle);

/** A header strip: a radial wash, the title in upper case and a rule along its bottom. */
void drawSectionHeader (juce::Graphics& g, const juce::Component& c, juce::Rectangle<float> area, const juce::String& title);

/** A rounded label plate with its title in upper case; brighter when highlighted. */
void drawSectionLabel (juce::Graphics& g, const juce::Component& c, juce::Rectangle<float> area, const juce::String& title, bool highlighted);

/** A rounded panel in colour with a two-tone bevelled frame. */
void drawFramedPanel (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);
