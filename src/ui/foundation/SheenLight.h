#pragma once

#include <juce_graphics/juce_graphics.h>

/** The light laid over an editor: a small sheen picture stretched over an area of the
    target with bilinear filtering, and a grain picture tiled from the target's origin laid
    over it at a low opacity, written in one pass over the target's pixels. It looks as
    the framework's medium-quality stretch and tiled fill of the same pictures do (within
    a level or two a channel), at a fraction of their cost on a large editor. */
namespace sheen_light
{
/** Overwrites every pixel of target (ARGB): the premultiplied sheen (ARGB) stretched over
    area (target pixels; outside it transparent), then grain (single channel, may be
    invalid) tiled from the origin with each of its pixels grainScale target pixels wide,
    laid over as white at grainOpacity. */
void compose (const juce::Image& sheen, juce::Rectangle<float> area, const juce::Image& grain, float grainScale, float grainOpacity,
              juce::Image& target);

/** Writes every pixel of target (ARGB) as the framework's fillAll() of a radial gradient
    (no transform) leaves a cleared image, bit for bit, two pixels at a time: the sheen
    picture itself. */
void fillRadial (const juce::ColourGradient& gradient, juce::Image& target);
} // namespace sheen_light
