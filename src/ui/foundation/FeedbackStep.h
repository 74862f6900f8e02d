#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

/** One step of a picture that is a video feedback of itself: the last picture carried into
    the next through an affine transform and faded, keeping its colour. The bytes are those of
    clearing the target, drawing the source into it with Graphics::drawImageTransformed at the
    default quality and fading every row with pixel_rows::fadedKeepingColour, but made in one
    pass over the pixels the moved picture covers, without the general renderer's per-pixel
    work. */
namespace feedback_step
{
/** target = source drawn through transform onto a cleared target, then faded by fade16
    (0..65535, see pixel_rows::fadedKeepingColour). source and target are different images of
    any sizes. A transform that is all but a shift, or images that are not ARGB, go through
    the framework's own draw. */
void layFaded (juce::Image& target, const juce::Image& source, const juce::AffineTransform& transform, uint32_t fade16);

/** The same step through the framework's draw, the reference the one-pass step keeps to. */
void layFadedThroughRenderer (juce::Image& target, const juce::Image& source, const juce::AffineTransform& transform, uint32_t fade16);
} // namespace feedback_step
