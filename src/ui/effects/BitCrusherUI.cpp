/*
 * Builds the bit crusher's controls and keeps them in step with the processor and its filter. Both
 * send change messages that end in update(), which rebinds the filter graph, shows the noise mode,
 * swaps in a new LFO waveform if there is one and lays everything out again. Edits to the noise
 * mode go the other way, from the button through buttonClicked() to the parameter. The constructor
 * must create both graphs before it calls update(), because update() and resized() use them
 * without a null check.
 */
#include "BitCrusherUI.h"

#include "FilterGraph.h"
#include "effects/drive/BitCrusherProcessor.h"
#include "modulation/WaveGenMod.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/WaveGeneratorGraph.h"

namespace
{
using P = BitCrusherProcessor;

constexpr int noiseIndex = P::noiseIndex, bitsIndex = P::bitsIndex, rateIndex = P::rateReductionIndex;
constexpr int noiseModeIndex = P::noiseModeIndex, spreadIndex = P::spreadIndex;
// The filter's frequency, resonance and drive are taken as three consecutive parameters, so this
// panel depends on their order in the processor.
constexpr int freqIndex = P::filterFreqIndex, resIndex = freqIndex + 1, driveIndex = freqIndex + 2;
constexpr int lfoFreqIndex = P::lfoFreqIndex, lfoAmpIndex = P::lfoAmpIndex, lfoSkewIndex = P::lfoSkewIndex, lfoPhaseIndex = P::lfoPhaseIndex;

/** The knobs this panel places; the others exist but never show. */
constexpr int placedKnobs[] { P::mixIndex, noiseIndex, bitsIndex, rateIndex, spreadIndex, freqIndex, resIndex, driveIndex, lfoFreqIndex, lfoAmpIndex, lfoSkewIndex, lfoPhaseIndex };

// Works on a copy, because the icon belongs to the shared style sheet and recolouring it in place
// would change it for its other users.
std::unique_ptr<juce::Drawable> outlinedIcon (const juce::DrawablePath& icon, juce::Colour colour)
{
    auto copy = std::make_unique<juce::DrawablePath> (icon);
    copy->setStrokeFill (colour);
    copy->setStrokeType (juce::PathStrokeType (2.0f));
    return copy;
}

bool isPlaced (int k)
{
    return std::find (std::begin (placedKnobs), std::end (placedKnobs), k) != std::end (placedKnobs);
}
} // namespace

BitCrusherUI::BitCrusherUI (BitCrusherProcessor* processorToShow)
    : processor (processorToShow)
    , goniometer (processorToShow->scopeQueues[0], processorToShow->scopeQueues[1])
{
    getProperties().set ("miniview", true);
    knobs.build (*this, *processor);

    graph = processor->getFilter().createFilterGraph();
    graph->setShowInfoButton (false);
    graph->setOwningProcessor (processor);
    graph->bindParameters (processor->getParam (freqIndex), processor->getParam (resIndex));
    graph->getTypeSelector().setVisible (true);
    graph->getTypeSelector().toFront (false);
    graph->fadeChoosers = true;
    graph->refresh();
    addAndMakeVisible (*graph);

    // Finds the LFO the effect made for the filter frequency; none is created here.
    auto lfo = processor->getOrCreateModulator (AutoMod::lfoType, processor->getParam (freqIndex));

    // A missing modulator or one of another type still gets a waveform graph, with a null
    // generator, so waveGraph is set from here on.
    if (auto* waveLfo = dynamic_cast<WaveGenMod*> (lfo.get()))
        showLfo (waveLfo->generator);
    else
        showLfo (nullptr);

    goniometer.bindParameters (processor->getParam (bitsIndex), processor->getParam (rateIndex));
    addAndMakeVisible (goniometer);

    // Under another look and feel both images stay null and the button is set up without icons.
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
    {
        noiseOffImage = outlinedIcon (sheet->noiseIcon, juce::Colour (0xffffa500).withSaturation (0.4f));
        noiseOnImage = outlinedIcon (sheet->zigzagIcon, juce::Colour (0xff90ee90));
    }

    addAndMakeVisible (noiseButton);
    // The first image is for the off state and the fifth for the toggled-on state.
    noiseButton.setImages (noiseOffImage.get(), nullptr, nullptr, nullptr, noiseOnImage.get());
    noiseButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    // The button flips its own state before it tells its listeners, so buttonClicked() reads the
    // new state.
    noiseButton.setClickingTogglesState (true);
    noiseButton.setTitle ("Noise Mode");
    noiseButton.addListener (this);

    const std::pair<int, const char*> names[] { { rateIndex, "Rate Redux" }, { resIndex, "Res" }, { freqIndex, "Freq" }, { driveIndex, "Gain" }, { lfoAmpIndex, "%" }, { lfoFreqIndex, "Freq" }, { lfoSkewIndex, "Skew" }, { lfoPhaseIndex, "Phase" } };

    for (const auto& [k, name] : names)
        if (auto* knob = knobs.knob (k))
            setNameIfChanged (*knob, name);

    processor->addChangeListener (this);
    processor->getFilter().addChangeListener (this);
    update();
    setSize (defaultWidth, defaultHeight);
}

// Both listeners are removed through the processor, which therefore has to outlive the panel.
BitCrusherUI::~BitCrusherUI()
{
    processor->getFilter().removeChangeListener (this);
    processor->removeChangeListener (this);
    noiseButton.removeListener (this);
}

void BitCrusherUI::showLfo (std::shared_ptr<WaveGenerator> generator)
{
    // The null test lets the very first call through even when the generator is null, since
    // shownGenerator starts out null as well.
    if (waveGraph != nullptr && generator == shownGenerator)
        return;

    // The pointer is copied here before the next line moves from it; in the other order
    // shownGenerator would end up empty and the comparison in update() would rebuild the graph on
    // each change.
    shownGenerator = generator;
    waveGraph = std::make_unique<WaveGeneratorGraph> (std::move (generator));
    waveGraph->bindParameters (processor->getParam (lfoFreqIndex), processor->getParam (lfoAmpIndex));
    addAndMakeVisible (*waveGraph);
    waveGraph->updateWaveSelector();
    waveGraph->getWaveSelector().setVisible (true);
}

bool BitCrusherUI::driveIsShown() const
{
    auto* drive = processor->getParam (driveIndex);
    return drive != nullptr && drive->isActiveOrChanging();
}

void BitCrusherUI::update()
{
    // The vertical drag axis follows the filter model, so it has to be bound again whenever the
    // drive may have become active or inactive.
    graph->bindParameters (processor->getParam (freqIndex), processor->getParam (driveIsShown() ? driveIndex : resIndex));
    // Without dontSendNotification, showing the value would call buttonClicked() and write it back
    // to the parameter as a user gesture.
    noiseButton.setToggleState (processor->getParam (noiseModeIndex)->getValue() != 0.0f, juce::dontSendNotification);

    // A preset load may have put a new LFO in the old one's place.
    if (auto lfo = processor->getFilterLfo(); lfo != nullptr && lfo->generator != shownGenerator)
        showLfo (lfo->generator);

    // The size has not changed, so JUCE would not call this itself, yet the drive bar may have
    // come or gone and a new waveform graph has no bounds yet.
    resized();
}

void BitCrusherUI::buttonClicked (juce::Button* b)
{
    if (b != &noiseButton)
        return;

    auto* mode = processor->getParam (noiseModeIndex);
    // The gesture brackets the single write, so that a host can record the click as one complete
    // edit.
    mode->beginGesture();
    mode->setUnnormalisedValue (noiseButton.getToggleState() ? 1.0f : 0.0f);
    mode->endGesture();
}

juce::Rectangle<int> BitCrusherUI::noiseModeStrip() const
{
    // The strip ends 2 px short of the button. At the default size the graph is 161 px wide and
    // the button 40, so the strip is 119 px wide, from x = 435 to 554, with the button at 556.
    const auto t = graph->getWidth() - noiseButton.getWidth() - 2;

    if (getWidth() < 100 || getHeight() < 100 || t < 60 || ! noiseButton.isVisible())
        return {};

    return { graph->getX(), noiseButton.getY(), t, noiseButton.getHeight() };
}

void BitCrusherUI::paint (juce::Graphics& g)
{
    const auto strip = noiseModeStrip();

    if (strip.isEmpty())
        return;

    g.setColour (getPaintColours().panel);
    g.fillRect (strip);
    g.setColour (getPaintColours().text);
    g.setFont (StyleSheet::withProductFace (juce::Font (14.0f), *this));
    g.drawText ("Noise Mode", strip, juce::Justification::centred, true);
}

void BitCrusherUI::resized()
{
    const int w = getWidth(), h = getHeight();
    const bool compact = w < defaultWidth || h < defaultHeight;

    // Sets the visibility of all children but the goniometer, including knobs that have no place
    // here; the steps below hide those again.
    for (auto* child : getChildren())
        if (child != &goniometer)
            child->setVisible (! compact);

    if (compact)
    {
        // The other children are hidden by now and keep their old bounds until the panel is large
        // enough again.
        goniometer.setBounds (getLocalBounds());
        goniometer.toFront (false);
        return;
    }

    // The loop above has just shown every knob, so the ones without a place must be hidden on each
    // full layout.
    for (int k = 0; k < knobs.size(); ++k)
        if (auto* knob = knobs.knob (k))
            knob->setVisible (isPlaced (k));

    // A square that leaves one bar's width on its left for the rate and one below for the bit
    // depth: 285 x 285 at x = 15 for a height of 300.
    const juce::Rectangle<int> G (bar, 0, h - bar, h - bar);
    goniometer.setBounds (G);
    knobs.place (rateIndex, { G.getX() - bar, G.getY(), bar, G.getHeight() });
    knobs.place (bitsIndex, { G.getX(), G.getBottom(), G.getWidth(), bar });

    const int f = h / 3;
    knobs.place (noiseIndex, { G.getRight() + 10, h / 12, f, f });
    knobs.place (spreadIndex, { G.getRight() + 10, h / 12 + h / 2, f, f });

    const int m = G.getRight() + 10 + f + 25;
    // The 24 px on the right hold the 20 px mix bar and a 4 px gap: at width 620, m is 435 and t
    // is 161, so the graphs end at 596 and the mix bar starts at 600.
    const int t = w - m - 24;
    noiseButton.setBounds (w - 64, 0, 40, 25);
    graph->setBounds (m, noiseButton.getBottom() + 2, t, h / 2 + 10);
    const auto gb = graph->getBounds();

    juce::Rectangle<int> freqBar;

    if (driveIsShown())
    {
        // The left bar belongs to the parameter on the graph's vertical axis, as bound in
        // update(). With drive there, resonance moves below and shares the bottom edge with the
        // frequency.
        knobs.place (driveIndex, { gb.getX() - bar, gb.getY(), bar, gb.getHeight() });
        freqBar = { gb.getX(), gb.getBottom(), gb.getWidth() / 2, bar };
        knobs.place (resIndex, { gb.getX() + gb.getWidth() / 2, gb.getBottom(), gb.getWidth() / 2, bar });
    }
    else
    {
        knobs.place (resIndex, { gb.getX() - bar, gb.getY(), bar, gb.getHeight() });
        freqBar = { gb.getX(), gb.getBottom(), gb.getWidth(), bar };

        if (auto* drive = knobs.knob (driveIndex))
            drive->setVisible (false);
    }

    knobs.place (freqIndex, freqBar);

    // The 19 px are the 4 px gap above plus one 15 px bar below. At height 300 the frequency bar
    // ends at 202, so the waveform runs from 206 to 285 and its knobs fill the rest down to 300.
    const juce::Rectangle<int> wave (m, freqBar.getBottom() + 4, t, h - freqBar.getBottom() - 19);
    waveGraph->setBounds (wave);
    knobs.place (lfoAmpIndex, { wave.getX() - bar, wave.getY(), bar, wave.getHeight() });
    knobs.place (lfoFreqIndex, { wave.getX(), wave.getBottom(), wave.getWidth() / 3, bar });
    knobs.place (lfoSkewIndex, { wave.getX() + wave.getWidth() / 3, wave.getBottom(), wave.getWidth() / 3, bar });
    knobs.place (lfoPhaseIndex, { wave.getX() + (2 * wave.getWidth()) / 3, wave.getBottom(), wave.getWidth() / 3, bar });

    knobs.place (P::mixIndex, { w - 20, 0, 20, h - bar });
}
