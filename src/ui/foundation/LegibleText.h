#pragma once

#include <juce_graphics/juce_graphics.h>

#include <initializer_list>

/** The contrast of a possibly translucent text colour drawn on an opaque surface (1 to 21). */
float contrastOn (juce::Colour text, juce::Colour surface);

/** The text colour nearest in lightness to the one given that reads on every surface at
    a contrast (by default the style's least text contrast): it moves towards white first
    and towards black when white cannot reach it. */
juce::Colour legibleText (juce::Colour text, std::initializer_list<juce::Colour> surfaces, float contrast = 0.0f);

/** Small text loses contrast at its anti-aliased edges: the contrast to aim at for it. */
constexpr float smallTextContrast = 5.0f;

/** A text that stays live under the veil of a switched-off panel (a fifth of the shadow
    colour) keeps 4.5:1 at its anti-aliased edges through it when it aims here. */
constexpr float veiledTextContrast = 5.8f;
