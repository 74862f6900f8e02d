/*
 * Builds the knobs from the processor's parameters, takes the graph from its oscillator and frames
 * that graph with four bars. The constructor calls setSize last because it triggers resized, which
 * dereferences the graph.
 */
#include "TremoloUI.h"

#include "effects/time/TremoloProcessor.h"
#include "ui/graphs/WaveGeneratorGraph.h"

namespace
{
constexpr int bar = 20;
} // namespace

TremoloUI::TremoloUI (TremoloProcessor* processorToShow)
    : processor (processorToShow)
{
    knobs.build (*this, *processor);

    for (auto* k : knobs)
        k->updateNameLabel();

    graph = processor->getOscillator().createWaveGraph();
    addAndMakeVisible (*graph);

    setTooltip ("Tremolo\nA tremolo moves the level up and down with its LFO.");
    setSize (450, 200);
}

TremoloUI::~TremoloUI() = default;

void TremoloUI::resized()
{
    const int w = getWidth(), h = getHeight();
    // At 450 by 200 the top bars start at x = 20 and 250, each 200 wide; the graph is 425 by 155
    // at (20, 25), and the bottom bar starts at y = 180.
    knobs.place (3, { bar, 0, w / 2 - 25, bar });
    knobs.place (0, { w / 2 + 25, 0, w / 2 - 25, bar });
    knobs.place (1, { 0, 25, bar, h - 45 });

    const juce::Rectangle<int> g (bar, 25, juce::jmax (0, w - 25), juce::jmax (0, h - 45));
    graph->setBounds (g);
    knobs.place (2, { g.getX(), g.getBottom(), g.getWidth(), bar });
}
