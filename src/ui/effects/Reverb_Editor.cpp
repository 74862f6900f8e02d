/*
 * Builds the reverb's controls from the processor's parameters and lays them out as a block of
 * knobs beside two stacked graphs. Each knob sits in the array at the index of its parameter,
 * which is how placeKnob finds it. The button's click and the processor's change messages both end
 * in updateFilterEnablement, which reads the filter's parameter and not the button.
 */
#include "Reverb_Editor.h"

#include "FilterGraph.h"
#include "effects/space/ReverbProcessor.h"
#include "ui/controls/SwitchIcons.h"
#include "modulation/WaveGenMod.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/WaveGeneratorGraph.h"

namespace
{
using P = ReverbProcessor;

constexpr int filterResIndex = P::filterFreqIndex + 1;
// These are the knobs that resized gives bounds to, and the two must agree: one listed here but
// not placed there would be visible with empty bounds.
constexpr int placedKnobs[] { P::mixIndex, P::preDelayIndex, P::sizeIndex, P::dampingIndex, P::widthIndex, P::filterFreqIndex, filterResIndex, P::lfoFreqIndex, P::lfoAmpIndex };
} // namespace

Reverb_Editor::Reverb_Editor (ReverbProcessor* processorToShow)
    : processor (processorToShow)
{
    auto& filter = processor->getFilter();
    filterGraph = filter.createFilterGraph();
    // The filter's shape chooser shows beside its topology from the start, as on the other
    // filter panels, not only once the pointer has been over the graph.
    filterGraph->getTypeSelector().setVisible (true);
    filterGraph->getTypeSelector().toFront (false);
    givePowerIcon (filter.getEnabledParam());
    filterButton = std::make_unique<QM_Button> (&filter.getEnabledParam());
    filterButton->setTitle ("Filter");

    // Every parameter but the last, named as the host knows it.
    for (int i = 0; i < processor->getNumParams() - 1; ++i)
    {
        auto* p = processor->getParam (i);
        // A knob is added even for a null parameter, so that position i in the array stays
        // parameter i.
        auto* knob = knobs.add (std::make_unique<QM_Slider> (p));
        addAndMakeVisible (knob);

        if (p != nullptr && p->name.isNotEmpty())
            setNameIfChanged (*knob, p->name);

        const auto placed = std::find (std::begin (placedKnobs), std::end (placedKnobs), i) != std::end (placedKnobs);
        // This has to follow addAndMakeVisible, which has just shown the knob.
        knob->setVisible (placed);
    }

    // The reverb made this LFO for its filter; it is found, not made anew.
    auto lfo = processor->getOrCreateModulator (AutoMod::lfoType, processor->getParam (P::filterFreqIndex));
    // For another kind of modulator the cast gives null, and the graph is built on a null
    // generator.
    auto* waveLfo = dynamic_cast<WaveGenMod*> (lfo.get());
    lfoGraph = std::make_unique<WaveGeneratorGraph> (waveLfo != nullptr ? waveLfo->generator : nullptr);
    lfoGraph->bindParameters (processor->getParam (P::lfoFreqIndex), processor->getParam (P::lfoAmpIndex));
    addAndMakeVisible (*lfoGraph);
    addAndMakeVisible (*filterGraph);
    addAndMakeVisible (*filterButton);

    filterButton->onClick = [this]
    { updateFilterEnablement(); };
    freezeButton.setButtonText ("Freeze");
    freezeButton.setClickingTogglesState (true);
    addChildComponent (freezeButton);

    processor->addChangeListener (this);
    // The graphs must not look live while the filter is off, before any message comes.
    updateFilterEnablement();
    // Setting the size runs resized, which reaches through the button and both graphs, so they
    // must exist by now.
    setSize (constructedWidth, constructedHeight);
}

Reverb_Editor::~Reverb_Editor()
{
    processor->removeChangeListener (this);
}

void Reverb_Editor::updateFilterEnablement()
{
    const auto on = processor->getFilter().getEnabledParam().getValue() != 0.0f;
    filterGraph->setEnabled (on);
    lfoGraph->setEnabled (on);
}

void Reverb_Editor::placeKnob (int k, juce::Rectangle<int> bounds)
{
    // OwnedArray gives null for an index outside it, so an index without a knob is passed over.
    if (auto* knob = knobs[k])
        knob->setBounds (bounds);
}

juce::Rectangle<int> Reverb_Editor::filterLabelStrip() const
{
    const auto b = filterButton->getBounds();
    // Ends two pixels short of the graph. At 400 x 200 the graph starts at 202, so the strip is
    // 200 wide.
    return { b.getX(), b.getY(), juce::jmax (0, filterGraph->getX() - b.getX() - 2), b.getHeight() };
}

void Reverb_Editor::paint (juce::Graphics& g)
{
    const auto strip = filterLabelStrip();
    g.setColour (getPaintColours().control.withAlpha (0.25f));
    g.fillRect (strip);
    g.setColour (getPaintColours().text.withAlpha (0.66f));
    g.setFont (StyleSheet::withProductFace (juce::Font (12.0f, juce::Font::italic), *this));
    g.drawText ("Filter", strip, juce::Justification::centred, true);
}

void Reverb_Editor::resized()
{
    const int w = getWidth(), h = getHeight();
    // Two knobs sit centred over three. At height 200 b is 66: the upper pair starts at x 33 and
    // 99, and the lower row at y 59, overlapping the upper by 7 pixels.
    const int b = h / 3;
    placeKnob (P::mixIndex, { b / 2, 0, b, b });
    placeKnob (P::sizeIndex, { b / 2 + b, 0, b, b });

    const int y = (int) (0.9f * (float) b);
    placeKnob (P::widthIndex, { 0, y, b, b });
    placeKnob (P::dampingIndex, { b, y, b, b });
    placeKnob (P::preDelayIndex, { 2 * b, y, b, b });

    // At height 200 the four knobs are 50 wide and end at x 200, just before the graphs at 202.
    const int q = h / 4;
    placeKnob (P::filterFreqIndex, { 0, h - q, q, q });
    placeKnob (filterResIndex, { q, h - q, q, q });
    placeKnob (P::lfoFreqIndex, { 2 * q, h - q, q, q });
    placeKnob (P::lfoAmpIndex, { 3 * q, h - q, q, q });

    filterButton->setBounds (0, 3 * h / 4 - 15, 15, 15);

    const int x0 = 3 * b + 4;
    // The widths are held at zero or more, because a panel narrower than the knob block would make
    // them negative.
    filterGraph->setBounds (x0, 0, juce::jmax (0, w - x0), juce::jmax (0, 3 * h / 4));
    lfoGraph->setBounds (x0, filterGraph->getBottom(), juce::jmax (0, w - x0), juce::jmax (0, h / 4));

    freezeButton.setBounds (x0, 20, w / 2, 20);
    freezeButton.setVisible (false);
}
