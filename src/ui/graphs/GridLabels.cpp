/*
 * Builds a candidate box for each grid line, sized from the font height and the text width rounded
 * up, and keeps it only if it fits the graph and clears the avoided areas. The two layout
 * functions return the surviving text and boxes, which draw() then paints unchanged, so placement
 * is settled before anything is drawn.
 */
#include "GridLabels.h"

#include <algorithm>

namespace grid_labels
{
namespace
{
constexpr float gap = 2.0f;

bool underAny (juce::Rectangle<float> box, const std::vector<juce::Rectangle<float>>& avoid)
{
    return std::any_of (avoid.begin(), avoid.end(), [&] (const juce::Rectangle<float>& r) { return r.intersects (box); });
}
} // namespace

std::vector<Label> alongBottom (const Lines& lines, juce::Rectangle<float> graph, const juce::Font& font, const std::vector<juce::Rectangle<float>>& avoid)
{
    std::vector<Label> placed;
    const auto h = font.getHeight();
    auto freeFrom = graph.getX();

    for (const auto& [x, text] : lines)
    {
        const juce::Rectangle<float> box (x + gap, graph.getBottom() - h - gap, std::ceil (font.getStringWidthFloat (text)) + 1.0f, h);

        // A label left out does not move freeFrom, so it costs the next one no room. This relies
        // on rising positions: a label ending at 50 lets the next box start at 54.
        if (box.getX() < freeFrom || box.getRight() > graph.getRight() || underAny (box, avoid))
            continue;

        placed.push_back ({ text, box });
        freeFrom = box.getRight() + 2.0f * gap;
    }

    return placed;
}

std::vector<Label> alongLeft (const Lines& lines, juce::Rectangle<float> graph, const juce::Font& font, const std::vector<juce::Rectangle<float>>& avoid)
{
    std::vector<Label> placed;
    const auto h = font.getHeight();

    for (const auto& [y, text] : lines)
    {
        auto top = y - h - gap;

        if (top < graph.getY())
            top = y + gap;

        const juce::Rectangle<float> box (graph.getX() + gap, top, std::ceil (font.getStringWidthFloat (text)) + 1.0f, h);

        if (box.getBottom() > graph.getBottom() || box.getRight() > graph.getRight() || underAny (box, avoid))
            continue;

        // Tested against all placed labels, since one flipped below its line can land on another's
        // box.
        if (std::any_of (placed.begin(), placed.end(), [&] (const Label& l) { return l.box.intersects (box); }))
            continue;

        placed.push_back ({ text, box });
    }

    return placed;
}

void draw (juce::Graphics& g, const std::vector<Label>& labels, juce::Colour text)
{
    g.setColour (text.withAlpha (0.9f));

    for (const auto& l : labels)
        g.drawText (l.text, l.box, juce::Justification::centredLeft, false);
}
} // namespace grid_labels
