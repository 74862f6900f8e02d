#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** drawGlowBackground for a display that repaints every frame: the glow is drawn
    once into an image and blended from there until the component's size, colour
    or place on the screen changes, which spares a radial gradient over the whole
    area each frame. Message thread only. */
class CachedGlow
{
public:
    void draw (juce::Graphics& g, const juce::Component& c);

private:
    juce::Image image;
    juce::Colour colour;
    float angle = -1000.0f;
};
