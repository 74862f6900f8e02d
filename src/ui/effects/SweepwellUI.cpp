/*
 * Builds the panel around a response graph that the processor creates and the panel then owns, and
 * replaces the entries of the graph's topology chooser with its own list. The processor is held by
 * a weak reference, so later uses check it first. Its change messages bind the graph's parameters
 * again and rename the knobs, while resizing switches between the graph alone and the full layout.
 */
#include "SweepwellUI.h"

#include "FilterGraph.h"
#include "effects/filter/SweepwellProcessor.h"

namespace
{
/** This panel's topology list: the graph's own without "Morph", in the panel's order. */
const std::pair<const char*, int> panelTopologies[] { { "Clean", 14 }, { "Metamorph", 15 }, { "Analog", 2 }, { "Warm", 3 }, { "Harsh", 8 }, { "Metallic", 11 }, { "Mirror", 17 }, { "Vintage Ladder", 12 }, { "Fat Ladder", 13 }, { "Harmonic", 9 }, { "Formant", 16 } };
} // namespace

SweepwellUI::SweepwellUI (SweepwellProcessor* processorToShow)
    : processor (processorToShow)
{
    setName ("filter control");
    getProperties().set ("miniview", true);

    knobs.build (*this, *processorToShow);

    graph = processorToShow->createFilterGraph();
    addAndMakeVisible (*graph);
    graph->getTypeSelector().setVisible (true);
    graph->getTypeSelector().toFront (false);
    graph->fadeChoosers = true;
    graph->refresh();
    graph->bindParameters (processorToShow->getParam (SweepwellProcessor::freqIndex), processorToShow->getParam (SweepwellProcessor::resIndex));

    // Refilled quietly: an announced empty list would read as a choice of nothing.
    auto& topologies = graph->getTopologySelector();
    topologies.clear (juce::dontSendNotification);

    for (const auto& [text, id] : panelTopologies)
        topologies.addItem (text, id);

    const auto& holder = processorToShow->getFilter();
    // A topology still waiting to be taken over is shown in place of the current one, so the
    // chooser agrees with the latest choice.
    const auto topology = holder.isTopologyPending() ? holder.getPendingTopologyIndex() : holder.getTopologyIndex();
    // Item ids are the topology index plus one, because a combo box keeps id 0 for no selection:
    // index 13 selects "Clean", id 14.
    topologies.setSelectedId (topology + 1, juce::dontSendNotification);

    processorToShow->addChangeListener (this);
    // Sizing comes last because it runs resized(), which needs the graph and the knobs in place.
    setSize (defaultWidth, defaultHeight);
}

SweepwellUI::~SweepwellUI()
{
    if (auto* p = processor.get())
        p->removeChangeListener (this);
}

void SweepwellUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto* p = processor.get();

    if (p == nullptr)
        return;

    graph->bindParameters (p->getParam (SweepwellProcessor::freqIndex), p->getParam (SweepwellProcessor::resIndex));

    // The shown names follow the model; the host names stay as they were created.
    for (int k = SweepwellProcessor::freqIndex; k <= SweepwellProcessor::slopeIndex; ++k)
        if (auto* knob = knobs.knob (k))
            setNameIfChanged (*knob, p->getParam (k)->getParamName().substring (0, knobNameLength));
}

void SweepwellUI::resized()
{
    const int w = getWidth(), h = getHeight();
    const bool compact = w < compactWidth || h < compactHeight;

    for (auto* child : getChildren())
        if (child != graph.get())
            child->setVisible (! compact);

    if (compact)
    {
        graph->setBounds (getLocalBounds());
        graph->toFront (false);
        return;
    }

    // At a height of 400, c is 90 and the four knobs start at y = 4, 102, 200 and 298.
    const int c = (int) ((float) (h - 40) * 0.25f);

    for (int i = 0; i < 4; ++i)
        knobs.place (SweepwellProcessor::freqIndex + i, { 4, 4 + i * (c + 8), c, c });

    // At 720 wide the graph runs from x = 96 to 692, which leaves 4 pixels before the mix bar at
    // 696.
    const int f = 4 + c + 2;
    graph->setBounds (f, 0, w - f - 28, h);
    knobs.place (SweepwellProcessor::mixIndex, { w - 24, 0, 20, graph->getHeight() });
}
