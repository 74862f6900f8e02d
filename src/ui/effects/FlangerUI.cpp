/*
 * Wires the flanger's parameters to knobs, an oscillator graph and a goniometer, then lays them
 * out in two halves. Both displays are bound to the same parameter numbers as the bars that frame
 * them: 3 and 1 for the graph, 2 and 7 for the goniometer. A change of index therefore has to be
 * made in the constructor and in resized together.
 */
#include "FlangerUI.h"

#include "effects/time/FlangerProcessor.h"
#include "ui/graphs/Goniometer.h"
#include "ui/graphs/WaveGeneratorGraph.h"

namespace
{
constexpr int edge = 15; // the margin the bars sit in
constexpr int barWidth = 15; // the thickness of a bar
constexpr int gap = 25; // between the graph and the goniometer
} // namespace

FlangerUI::FlangerUI (FlangerProcessor* processorToShow)
    : processor (processorToShow)
{
    knobs.build (*this, *processor);

    for (auto* k : knobs)
        k->updateNameLabel();

    graph = processor->getOscillator().createWaveGraph();
    graph->bindParameters (processor->getParam (3), processor->getParam (1));
    addAndMakeVisible (*graph);

    goniometer = std::make_unique<Goniometer> (processor->scopeQueues[0], processor->scopeQueues[1]);
    goniometer->bindParameters (processor->getParam (2), processor->getParam (7));
    addAndMakeVisible (*goniometer);

    setTooltip ("Flanger\nA flanger creates a subtle audio doubling effect.  We use stereo spreading and feedback to heighten the effect.");
    // Stays last: setting the size runs resized, which dereferences graph and goniometer without a
    // null test.
    setSize (500, 200);
}

// Defined here because the unique_ptr members need the complete graph and goniometer types, which
// the header only declares.
FlangerUI::~FlangerUI() = default;

void FlangerUI::resized()
{
    const int w = getWidth(), h = getHeight();

    const juce::Rectangle<int> g (edge, 0, w / 2 - 20, (int) (h * 0.55));
    graph->setBounds (g);
    knobs.place (3, { g.getX(), g.getBottom(), g.getWidth(), barWidth });
    knobs.place (1, { g.getX() - barWidth, 0, barWidth, g.getHeight() });

    // The four square knobs shrink to the room under the rate bar.
    const int b = g.getBottom() + barWidth + 4;
    // At 500 by 200, b is 129 and s is min(57.5, 71) = 57.5, so the knobs are 57 wide at x = 15,
    // 72, 130 and 187.
    const float s = juce::jmax (0.0f, juce::jmin ((float) g.getWidth() / 4.0f, (float) (h - b)));
    const int side = (int) s;
    const int order[] = { 0, 4, 6, 5 };

    for (int i = 0; i < 4; ++i)
        knobs.place (order[i], { (int) ((float) i * s) + edge, b, side, side });

    const int x = g.getRight() + gap;
    const juce::Rectangle<int> m (x, 0, juce::jmax (0, w - x), juce::jmax (0, h - edge));
    goniometer->setBounds (m);
    knobs.place (7, { m.getX() - barWidth, 0, barWidth, m.getHeight() });
    knobs.place (2, { x, m.getBottom(), m.getWidth(), barWidth });
}
