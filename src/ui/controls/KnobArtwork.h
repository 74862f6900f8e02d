#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

/** One layer of the knob artwork: the parsed drawable, its working copy, the
    rendered image and the keys that say when it must be rendered again. */
struct KnobLayer
{
    KnobLayer();

    bool dirty = true;
    std::unique_ptr<juce::Drawable> source, working;
    juce::Image image;      // the rendered layer (the body: its 80 x 80 upright render)
    juce::Image frameImage; // the body only: the tinted frame shown now
    int cachedFrame = -1;
    juce::int64 cachedColour = -1;
    juce::Path workPath;
};

/** The knob body turned to each of 128 angles, rendered once per process and
    shared by every slider. */
struct SharedKnobCache
{
    static constexpr int numFrames = 128;
    static constexpr int frameSize = 80;

    SharedKnobCache();

    std::array<juce::Image, numFrames> frames, spareFrames;
    bool filled = false;
    int timesFilled = 0;
};

/** The live cache, or a new one when no slider holds one. Message thread. */
std::shared_ptr<SharedKnobCache> getSharedKnobCache();

namespace KnobArtwork
{
/** The four layers' SVG texts, in layer order: track, body, highlights, turning highlights. */
juce::String getLayerSvg (int layerIndex);

/** Every pixel that is not fully transparent takes the colour, at the pixel's own brightness and alpha. */
void tint (juce::Image& image, juce::Colour colour);

/** The knob angle of a 0..1 value: radians clockwise from 12 o'clock, 1.25 pi to 2.75 pi. */
inline float angleForValue (float v) noexcept { return v * 1.5f * juce::MathConstants<float>::pi + 1.25f * juce::MathConstants<float>::pi; }

/** The body frame (0..127) showing an angle. */
int frameForAngle (float angle) noexcept;

/** The turn of the static light so it comes from the top centre of the display area. */
float highlightRotation (juce::Rectangle<int> displayArea, juce::Rectangle<int> knobScreenBounds) noexcept;
} // namespace KnobArtwork
