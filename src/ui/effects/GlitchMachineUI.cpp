/*
 * Connects the glitch processor to its meters, graphs and knobs and arranges them between the two
 * meters. The constructor binds the meters, finds or creates the LFO on the filter cutoff, builds
 * and names the knobs, and sets the size last so that the first layout finds its children built.
 * In resized the bounds form a chain: the step editor hangs off the viewer, and the knob row and
 * right-hand column hang off both, so the order of the calls matters. The headings in paint take
 * their place from the knobs' bounds.
 */
#include "GlitchMachineUI.h"

#include "effects/rhythm/GlitchProcessor.h"
#include "modulation/WaveGenMod.h"
#include "ui/graphs/PanelPainting.h"
#include "ui/graphs/WaveGeneratorGraph.h"

namespace
{
constexpr int meterWidth = 40;
constexpr int bar = 15;
constexpr int labelHeight = 10;

constexpr int lfoFreqKnob = 18, lfoAmpKnob = 19, lfoSkewKnob = 20;
constexpr int filterFreqKnob = 13, filterResKnob = 14;
} // namespace

GlitchMachineUI::GlitchMachineUI (GlitchProcessor* processorToShow)
    : processor (processorToShow),
      viewer (processorToShow),
      chanceEditor (&processorToShow->getChanceSequence()),
      dryMeter (processorToShow->getDryStrip(), "Volume"),
      wetMeter (processorToShow->getWetStrip(), "Volume"),
      filterGraph (&processorToShow->getFilter()),
      envelopePanel (&processorToShow->getEnvelope())
{
    addAndMakeVisible (viewer);
    addAndMakeVisible (chanceEditor);
    chanceEditor.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);

    const std::pair<AudioLevelIndicator*, std::pair<const char*, const char*>> meters[] {
        { &dryMeter, { "Thru", "Thru" } }, { &wetMeter, { "Wet", "Glitches" } }
    };
    // The index advances once per meter, even when a parameter is null, so the wet level must be
    // the parameter directly after the dry one.
    int index = GlitchProcessor::dryIndex;

    for (const auto& [meter, names] : meters)
    {
        auto* p = processor->getParam (index++);

        if (p != nullptr)
        {
            // The first name goes to the parameter itself and the second only to the meter's
            // slider, which is how the wet level is "Wet" in one and "Glitches" in the other.
            p->setParamName (names.first);
            meter->setParam (p, true);

            if (auto* slider = meter->getSlider())
                setNameIfChanged (*slider, names.second);
        }

        addAndMakeVisible (*meter);
    }

    addAndMakeVisible (filterGraph);
    showFilterChoosers();

    // The effect's own LFO on the filter's cutoff: the one it made, or a new one marked as its own.
    auto* cutoff = processor->getParam (filterFreqKnob);
    auto modulator = cutoff != nullptr ? processor->getOrCreateModulator (AutoMod::lfoType, cutoff) : nullptr;

    // A null modulator also fails this cast, so without a cutoff parameter or a WaveGenMod
    // lfoGraph stays null. Code that uses it, resized included, has to test for that.
    if (auto* lfo = dynamic_cast<WaveGenMod*> (modulator.get()))
    {
        lfo->locked = true;
        lfoGraph = std::make_unique<WaveGeneratorGraph> (lfo->generator);
        addAndMakeVisible (*lfoGraph);
        lfoGraph->updateWaveSelector();
        lfoGraph->getWaveSelector().setVisible (true);
        lfoGraph->bindParameters (processor->getParam (lfoFreqKnob), processor->getParam (lfoAmpKnob));
    }

    knobs.build (*this, *processor);

    const std::pair<int, const char*> names[] { { 1, "Thru" }, { 2, "Wet" }, { 8, "Chance" }, { 9, "Amount" }, { 10, "Ramp" }, { 7, "Reverse" },
                                                { lfoAmpKnob, "%" }, { filterFreqKnob, "Freq" }, { filterResKnob, "Res" }, { lfoFreqKnob, "Freq" }, { lfoSkewKnob, "Skew" } };

    for (const auto& [k, name] : names)
        if (auto* knob = knobs.knob (k))
            setNameIfChanged (*knob, name);

    // These are the eight controls that resized sets out in one row; the bars along the graphs
    // have higher indices and are left alone.
    for (int k = 3; k <= 10; ++k)
        if (auto* knob = knobs.knob (k))
            knob->forceKnobShape = true;

    addAndMakeVisible (envelopePanel);
    setSize (720, 300);
}

GlitchMachineUI::~GlitchMachineUI() = default;

// Run from the constructor and again after each layout that sets the filter graph's bounds. The
// false argument raises the type chooser without giving it keyboard focus.
void GlitchMachineUI::showFilterChoosers()
{
    filterGraph.getTypeSelector().setVisible (true);
    filterGraph.getTypeSelector().toFront (false);
    filterGraph.fadeChoosers = true;
    filterGraph.refresh();
}

void GlitchMachineUI::paint (juce::Graphics& g)
{
    // Draws a heading in the 10 pixel strip above a run of knobs, from the left edge of the first
    // to the right edge of the last. The two must be the outer knobs of a run that is contiguous
    // on screen; if one is absent, no heading is drawn.
    const auto labelOver = [&] (int first, int last, const char* title)
    {
        auto* from = knobs.knob (first);
        auto* to = knobs.knob (last);

        if (from != nullptr && to != nullptr)
            drawSectionLabel (g, *this, juce::Rectangle<int> (from->getX(), from->getY() - labelHeight, to->getRight() - from->getX(), labelHeight).toFloat(), title, false);
    };

    labelOver (3, 6, "Grain");
    labelOver (8, 10, "Pitch Shift");
}

void GlitchMachineUI::resized()
{
    const int w = getWidth(), h = getHeight();

    if (w < minimumSize || h < minimumSize)
        return;

    dryMeter.setBounds (0, 0, meterWidth, (int) ((float) h * 0.67f));
    wetMeter.setBounds (w - meterWidth, 0, meterWidth, (int) ((float) h * 0.67f));

    const int e = meterWidth + 4;
    // The 88 is a 40 pixel meter plus a 4 pixel gap on both sides. At a width of 720 this gives
    // 632 * 2 / 3 = 421 pixels, leaving the rest for the LFO, filter and envelope.
    const int f = (w - 88) * 2 / 3;
    viewer.setBounds (e, 0, f, juce::jmax (0, 2 * h / 9 - 4));
    chanceEditor.setBounds (e, viewer.getBottom() + 4, f, (int) ((float) h * 0.5f));

    const int y0 = chanceEditor.getBottom() + 20;
    // Eight cells and one 4 pixel gap fill the width f: 417 / 8 = 52.125 at the initial size.
    // Positions are computed in float and truncated per knob, so rounding does not build up along
    // the row.
    const float s = (float) (f - 4) * 0.125f;
    const int knobHeight = juce::jmax (0, h - y0);
    const auto knobAt = [&] (int k, float x) { knobs.place (k, { (int) x, y0, (int) s, knobHeight }); };

    for (int i = 0; i < 4; ++i)
        knobAt (3 + i, (float) e + (float) i * s);

    const float x1 = (float) e + 4.0f * s + 4.0f;
    // Knob 7 goes last so that 8, 9 and 10 stay side by side under the single heading that paint
    // draws over them.
    const int pitchOrder[] { 8, 9, 10, 7 };

    for (int i = 0; i < 4; ++i)
        knobAt (pitchOrder[i], x1 + (float) i * s);

    const int left = chanceEditor.getRight() + 4;
    const int m = w - left - 44;
    // The bar thickness is taken off the left and bottom to leave room for the amplitude,
    // frequency and skew bars. At 720 by 300 the graph is (484, 0, 192, 47), and the bars below it
    // end at 62, level with the viewer.
    const juce::Rectangle<int> graph (left + bar, 0, juce::jmax (0, m - bar), juce::jmax (0, viewer.getHeight() - bar));

    if (lfoGraph != nullptr)
        lfoGraph->setBounds (graph);

    const int half = graph.getWidth() / 2 - 2;
    knobs.place (lfoFreqKnob, { graph.getX(), graph.getBottom(), juce::jmax (0, half), bar });
    knobs.place (lfoSkewKnob, { graph.getX() + graph.getWidth() / 2 + 2, graph.getBottom(), juce::jmax (0, half), bar });
    knobs.place (lfoAmpKnob, { graph.getX() - bar, graph.getY(), bar, graph.getHeight() });

    const juce::Rectangle<int> filter (graph.getX() + 2, chanceEditor.getY(), juce::jmax (0, m - bar), juce::jmax (0, chanceEditor.getHeight() - bar));
    filterGraph.setBounds (filter);
    showFilterChoosers();
    knobs.place (filterFreqKnob, { filter.getX(), filter.getBottom(), filter.getWidth(), bar });
    knobs.place (filterResKnob, { filter.getX() - bar, filter.getY(), bar, filter.getHeight() });

    // The 19 is the 15 pixel cutoff bar plus a 4 pixel gap.
    const int envelopeTop = filter.getBottom() + 19;
    envelopePanel.setBounds (filter.getX() - bar, envelopeTop, juce::jmax (0, m), juce::jmax (0, h - envelopeTop));
}
