/*
 * Builds a delay's controls tap by tap and lays them out. The constructor fills the knob array
 * from the processor's parameters, shortens the tap names, adds a filter graph per tap and hides
 * the knobs that the layout leaves out. Knobs are addressed through the indices tapKnob gives,
 * graphs by tap number, and resized() places both.
 */
#include "DelayUI.h"

#include "FilterGraph.h"
#include "effects/time/DelayProcessor.h"

namespace
{
using DelayP = DelayProcessor;

/** The parameter of a tap at an offset, as the panel's knob index. */
constexpr int tapKnob (int tap, int offset) { return DelayP::firstTapIndex + tap * DelayP::tapParameterCount + offset; }
} // namespace

// Only a space and a 1 or 2 at the very end count: "Pan 2" gives "Pan", while "Pan 12" and "Dry"
// give an empty string, on which the constructor keeps the full name.
juce::String DelayUI::nameWithoutTap (const juce::String& hostName)
{
    if (hostName.endsWith (" 1") || hostName.endsWith (" 2"))
        return hostName.dropLastCharacters (2);

    return {};
}

DelayUI::DelayUI (DelayProcessor* processorToShow)
    : processor (processorToShow)
{
    knobs.build (*this, *processor);

    for (auto* knob : knobs)
        if (auto* p = knob->getParam(); p != nullptr)
            if (const auto shortName = nameWithoutTap (p->name); shortName.isNotEmpty())
                setNameIfChanged (*knob, shortName);

    for (int t = 0; t < DelayP::numTaps; ++t)
    {
        // A delay whose parameters stop short of a tap shows no graph for it.
        if (processor->getNumParams() <= tapKnob (t, DelayP::resOffset))
            break;

        auto* graph = graphs.add (processor->getTap (t).filter.createFilterGraph());
        addAndMakeVisible (graph);
        graph->getTypeSelector().setVisible (true);
        graph->getTypeSelector().toFront (false);
        graph->fadeChoosers = true;
        graph->refresh();
        graph->setOwningProcessor (processor);
        graph->bindParameters (processor->getParam (tapKnob (t, DelayP::sweepOffset)), processor->getParam (tapKnob (t, DelayP::resOffset)));
    }

    for (const int k : { (int) DelayP::enabledIndex, tapKnob (0, DelayP::offsetOffset), tapKnob (1, DelayP::offsetOffset) })
        if (auto* knob = knobs.knob (k))
            knob->setVisible (false);

    // This comes last because the change of size calls resized(), which places the knobs and
    // graphs made above.
    setSize (defaultWidth, defaultHeight);
}

DelayUI::~DelayUI()
{
    // The header only forward declares FilterGraph, so the graphs are deleted here, where the type
    // is complete.
    graphs.clear();
}

void DelayUI::resized()
{
    const int w = getWidth(), h = getHeight();

    // Too small to show anything useful: the last layout stays.
    if (w < minWidth || h < minHeight)
        return;

    // Two rows of height r lie above the graph and two below. At 880 x 400, r is 20 and d is 207,
    // so the graphs are 414 x 320 and start at x = 0 and 419; the second ends at 833, left of the
    // Dry fader at 838.
    const int r = juce::jmin (h / 12, 20);
    const int d = (w - 50) / 4;
    const juce::Rectangle<int> graphArea (0, 2 * r, 2 * d, h - 4 * r);

    for (int t = 0; t < DelayP::numTaps; ++t)
    {
        const int x0 = t * ((w - 58) / 2 + 8);
        knobs.place (tapKnob (t, DelayP::gainOffset), { x0, 0, d, r });
        knobs.place (tapKnob (t, DelayP::feedbackOffset), { x0 + d, 0, d, r });
        knobs.place (tapKnob (t, DelayP::panOffset), { x0, r, d, r });
        knobs.place (tapKnob (t, DelayP::timeOffset), { x0 + d, r, d, r });

        const auto area = graphArea.withX (x0);

        if (auto* graph = graphs[t])
            graph->setBounds (area);

        knobs.place (tapKnob (t, DelayP::sweepOffset), { x0, area.getBottom(), d, r });
        knobs.place (tapKnob (t, DelayP::resOffset), { x0 + d, area.getBottom(), d, r });
        knobs.place (tapKnob (t, DelayP::filterGainOffset), { x0, area.getBottom() + r, d, r });
        knobs.place (tapKnob (t, DelayP::filterShapeOffset), { x0 + d, area.getBottom() + r, d, r });
    }

    knobs.place (DelayP::dryIndex, { w - 42, graphArea.getY(), 20, graphArea.getHeight() });
    knobs.place (DelayP::wetIndex, { w - 22, graphArea.getY(), 20, graphArea.getHeight() });
}
