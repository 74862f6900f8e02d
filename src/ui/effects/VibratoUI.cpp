/*
 * Puts the oscillator's graph in the upper half and five knobs below it. The graph must exist
 * before setSize, which runs resized.
 */
#include "VibratoUI.h"

#include "effects/time/VibratoProcessor.h"
#include "ui/graphs/WaveGeneratorGraph.h"

VibratoUI::VibratoUI (VibratoProcessor* processorToShow)
    : processor (processorToShow)
{
    knobs.build (*this, *processor);

    for (auto* k : knobs)
        k->updateNameLabel();

    graph = processor->getOscillator().createWaveGraph();
    // Replaces the pair bound by createWaveGraph with the vibrato's own parameters.
    graph->bindParameters (processor->getParam (3), processor->getParam (2));
    addAndMakeVisible (*graph);
    setSize (450, 200);
}

VibratoUI::~VibratoUI() = default;

void VibratoUI::resized()
{
    const int w = getWidth(), h = getHeight();
    graph->setBounds (0, 0, w, h / 2);

    // Parameter indices from left to right. At 450 by 200 each cell is 90 wide and 92 high,
    // starting at y = 104.
    const int order[] = { 0, 3, 1, 2, 4 };

    for (int k = 0; k < 5; ++k)
        knobs.place (order[k], { k * (w / 5), h / 2 + 4, w / 5, h / 2 - 8 });
}
