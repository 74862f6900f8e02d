#pragma once

#include "TextRecording.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// Renders a window as the screen would show it, notes every text drawn, and says
// which texts a reader could not read whole: cut or shortened, over another text,
// across the edge of the component that draws it, turned, too faint against the
// pixels behind, or with letters its face lacks.
namespace layout_check
{
struct Finding
{
    juce::String kind; // "cut", "clipped", "overlap", "crowded", "contrast", "covered", "turned", "missing glyph", "tiny"
    juce::String text;
    juce::String detail;
    juce::Rectangle<float> where; // on the rendering
    juce::String painter;         // the class of the component that drew it, where known
};

/** A deliberate departure: a kind of finding on texts that match a pattern
    (juce::String::matchesWildcard), where the component that draws them passes a
    test when one is given. */
struct Allowance
{
    juce::String kind, textPattern, reason;
    std::function<bool (const juce::Component&)> painter = {};
};

struct PaintedComponent
{
    juce::Component* component = nullptr;
    juce::Rectangle<float> bounds;  // on the rendering
    juce::Rectangle<float> visible; // the part its ancestors let show
    bool enabled = true;
};

struct Capture
{
    juce::Image shown, behind; // with the text, and without it
    std::vector<text_recording::TextItem> items;
    std::vector<PaintedComponent> components;
    float scale = 1.0f;
};

/** Paints c (and everything in it) at a scale, once as it is and once without its text. */
Capture capture (juce::Component& c, float scale);

/** What a reader could not read in a capture, less what the allowances declare. */
std::vector<Finding> check (const Capture&, const std::vector<Allowance>& allowed = {});

/** The contrast ratio of two colours, from their relative luminances (1 to 21). */
float contrastRatio (juce::Colour a, juce::Colour b);

/** Texts at least this tall (the font's height, in component pixels) count as large. */
constexpr float largeTextHeight = 26.0f;

/** Texts drawn smaller than this (the font's height as drawn, in component pixels, after a
    fitted text shrank it) are too small to read. */
constexpr float smallestTextHeight = 8.0f;

/** The shown rendering with a box round each finding, for people to look at. */
juce::Image marked (const Capture&, const std::vector<Finding>&);

juce::String describe (const std::vector<Finding>&);
} // namespace layout_check
