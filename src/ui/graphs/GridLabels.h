#pragma once

#include <juce_graphics/juce_graphics.h>

#include <type_traits>
#include <vector>

/** Where a graph's grid labels go, so that each reads whole: a frequency label just
    right of its line along the bottom edge, a level label just above its line at the
    left edge (below it where the line is too near the top). A label that would run
    past the graph's edge, into the label before it or under one of the graph's own
    controls (avoid) is left out. */
namespace grid_labels
{
struct Label
{
    juce::String text;
    juce::Rectangle<float> box;
};

/** (position, text) of each line, positions rising. */
using Lines = std::vector<std::pair<float, juce::String>>;

std::vector<Label> alongBottom (const Lines& verticalLines, juce::Rectangle<float> graph, const juce::Font&,
                               const std::vector<juce::Rectangle<float>>& avoid = {});
std::vector<Label> alongLeft (const Lines& horizontalLines, juce::Rectangle<float> graph, const juce::Font&,
                             const std::vector<juce::Rectangle<float>>& avoid = {});

/** The bounds of a component's visible children, for avoid. */
template <typename ComponentType>
std::vector<juce::Rectangle<float>> childAreas (const ComponentType& c)
{
    std::vector<juce::Rectangle<float>> areas;

    for (auto* child : c.getChildren())
        if (child->isVisible() && child->getBounds() != c.getLocalBounds())
            areas.push_back (child->getBounds().toFloat());

    return areas;
}

/** childAreas, and the bounds of whatever floats in front of the graph (a panel its
    owner lays over it), in the graph's own coordinates. */
template <typename ComponentType>
std::vector<juce::Rectangle<float>> coveringAreas (const ComponentType& c)
{
    auto areas = childAreas (c);

    using Component = std::remove_pointer_t<decltype (c.getParentComponent())>;

    for (const Component* level = &c; level->getParentComponent() != nullptr; level = level->getParentComponent())
    {
        const auto* parent = level->getParentComponent();

        for (int i = parent->getIndexOfChildComponent (level) + 1; i < parent->getNumChildComponents(); ++i)
            if (const auto* sibling = parent->getChildComponent (i); sibling->isVisible() && sibling->getBounds().intersects (level->getBounds()))
                areas.push_back (c.getLocalArea (parent, sibling->getBounds()).toFloat());
    }

    return areas;
}

/** The labels in the text colour, strong enough to read over the grid and the curves. */
void draw (juce::Graphics&, const std::vector<Label>&, juce::Colour text);
} // namespace grid_labels
