#pragma once

#include "ui/graphs/XY_Graph.h"

/** The ring modulator's XY pad: a faint frame under the value point that sets the
    carrier frequency (x) and the mix (y). */
class ModGraph : public XY_Graph
{
public:
    ModGraph (InternalPlugin* processor, int xIndex, int yIndex);

    void renderGraph() override;

    /** The frame's rectangle for a graph of this size: inset by 3, never negative. */
    static juce::Rectangle<float> frameFor (juce::Rectangle<int> bounds) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModGraph)
};
