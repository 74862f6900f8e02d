/*
 * Draws the pad's fixed frame into the first back image of XY_Graph, and does nothing while that
 * image is not valid.
 */
#include "ModGraph.h"

ModGraph::ModGraph (InternalPlugin* p, int xIndex, int yIndex)
    : XY_Graph (p, xIndex, yIndex)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    setOpaque (false);
}

juce::Rectangle<float> ModGraph::frameFor (juce::Rectangle<int> bounds) noexcept
{
    // Bounds of 100 by 80 at the origin give a frame at 3, 3 of 94 by 74.
    return { (float) bounds.getX() + 3.0f, (float) bounds.getY() + 3.0f,
             (float) juce::jmax (0, bounds.getWidth() - 6), (float) juce::jmax (0, bounds.getHeight() - 6) };
}

void ModGraph::renderGraph()
{
    auto& image = backImages[0];

    if (! image.isValid())
        return;

    // Limited to the overlap because image and component can differ in size.
    image.clear (getLocalBounds().getIntersection (image.getBounds()));
    currentImage = false;

    juce::Graphics g (image);
    g.setColour (juce::Colours::white.withAlpha (0.5f));
    g.drawRect (frameFor (getLocalBounds()), 1.5f);
}
