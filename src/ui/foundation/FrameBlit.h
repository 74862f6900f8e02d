#pragma once

#include <juce_graphics/juce_graphics.h>

/** Draws an ARGB image at a whole-pixel position with the same bytes as
    juce::Graphics::drawImageAt, but through a vector blend row by row: the framework
    blends image onto image one pixel at a time, which made a graph's unchanged frame
    cost as much as composing part of a new one. */
namespace frame_blit
{
/** The software renderer's current state (target image, transform, clip, fill) when g
    draws through it, else nullptr: for passes that write the target's pixels themselves
    with the bytes the framework would give. */
juce::RenderingHelpers::SoftwareRendererSavedState* softwareStateOf (juce::Graphics& g);

/** Lays image over what g renders into when g is the software renderer of an ARGB
    image with only a whole-pixel translation, a clip of rectangles and full opacity;
    returns false and draws nothing otherwise. */
bool blendOver (juce::Graphics& g, const juce::Image& image, juce::Point<int> position);

/** Copies the pixels of from into to, row by row, over the area both cover; the two
    must have the same format. */
void copyPixels (const juce::Image& from, juce::Image& to);

/** blendOver where it applies, else the framework's drawImageAt. */
void drawAt (juce::Graphics& g, const juce::Image& image, juce::Point<int> position);

/** The target's pixels that area (in g's own coordinates) lands on when g is the software
    renderer and its transform turns and mirrors nothing: the edges rounded to whole pixels.
    Empty for any other context. */
juce::Rectangle<int> deviceAreaOf (juce::Graphics& g, juce::Rectangle<int> area);

/** Draws an image made at the target's own pixels 1:1 at a position in those pixels,
    whatever scale g draws through: through the vector blend where blendOver's other
    conditions hold, else through the framework's unresampled copy. g must be the software
    renderer (deviceAreaOf not empty). */
void drawAtDevicePosition (juce::Graphics& g, const juce::Image& image, juce::Point<int> devicePosition);
} // namespace frame_blit
