/*
 * Builds the equaliser's panel and keeps its parts on the same band. The equaliser holds the
 * selection; a change message from it or from the graph reaches changeListenerCallback(), which
 * hands a new selection to the graph and the band panel and then calls updateSelection(). The side
 * button only sets a target width, which the timer approaches step by step. Selection, glide and
 * resizing all end in resized(), which derives the side column from the graph's right edge.
 */
#include "QuindleEditor.h"

#include "LimiterControl.h"
#include "QuindleFilterBandControls.h"
#include "QuindleFilterSelectorCombo.h"
#include "effects/eq/QuindleEQAP.h"
#include "ui/controls/AudioLevelIndicator.h"

namespace
{
constexpr int gap = 4, sideButtonSize = 20, selectorSize = 20, limiterTrim = 28;
constexpr int defaultWidth = 800, defaultHeight = 400;
} // namespace

QuindleEditor::QuindleEditor (QuindleEQAP* equaliser)
    : processor (equaliser)
    , graph (equaliser)
    , mixKnob (equaliser->getParam (0))
{
    bandSelector = std::make_unique<FilterSelectorCombo> (equaliser);
    limiterControl = std::make_unique<LimiterControl> (&equaliser->getLimiter());
    bandControls = std::make_unique<FilterBandControls> (equaliser);
    // The column is a fader wide, too narrow for "Volume": the meter is named "Out".
    outputMeter = std::make_unique<AudioLevelIndicator> (equaliser->getOutputStrip(), "Out");

    setName ("Para EQ UI");
    getProperties().set ("miniview", true);
    processor->addChangeListener (this);

    addAndMakeVisible (mixKnob);
    addChildComponent (*bandControls);
    // Only the size counts here: updateSelection() works out the real position from this height.
    bandControls->setBounds (-1, -1, FilterBandControls::panelWidth, FilterBandControls::panelHeight);

    addAndMakeVisible (graph);
    sideButton.setClickingTogglesState (true);
    sideButton.setTitle ("Side panel");
    addAndMakeVisible (sideButton);
    sideButton.onClick = [this]
    {
        const bool open = sideButton.getToggleState();
        sideTarget = open ? openSide : collapsedSide;
        sideButton.setButtonText (open ? ">>" : "<<");
        startTimer (glideIntervalMs);
    };

    addAndMakeVisible (*bandSelector);
    addAndMakeVisible (*outputMeter);
    outputMeter->setParam (equaliser->getParam (1), false);
    addAndMakeVisible (*limiterControl);

    graph.addChangeListener (this);
    // This runs resized(), which uses the selector, meter and limiter strip, so they must exist by
    // now.
    setSize (defaultWidth, defaultHeight);
    updateSelection();
}

QuindleEditor::~QuindleEditor()
{
    stopTimer();
    graph.removeChangeListener (this);
    processor->removeChangeListener (this);
}

void QuindleEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const int s = processor->getSelectedBand();

    if (s == lastSelectedBand)
        return;

    // Stored before the calls below, so a callback they set off finds the band already seen and
    // returns.
    lastSelectedBand = s;
    graph.selectBand (s);
    processor->selectBand (s);
    bandControls->refreshFromBand();
    updateSelection();
}

void QuindleEditor::updateSelection()
{
    // Done once, so later selections leave the panel where the user dragged it.
    if (processor->getSelectedBand() != -1 && ! bandControlsPlaced)
    {
        bandControls->setTopLeftPosition (gap, getHeight() - bandControls->getHeight() - gap);
        bandControls->setVisible (true);
        bandControlsPlaced = true;
    }


    if (lastSelectedBand != processor->getSelectedBand())
    {
        bandControls->refreshFromBand();
        limiterControl->updateFromLimiter();
    }

    resized();
    repaint();
}

void QuindleEditor::timerCallback()
{
    // Each tick covers a fifth of the remaining way: opening goes 24, 33.2, 40.56 and so on. Such
    // steps never quite arrive, so the last half pixel is jumped and the timer stopped.
    if (std::abs (sideTarget - sideWidth) < 0.5f)
    {
        sideWidth = sideTarget;
        stopTimer();
    }
    else
    {
        sideWidth += (sideTarget - sideWidth) * 0.2f;
    }

    resized();
}

void QuindleEditor::resized()
{
    const int w = getWidth(), h = getHeight();

    if (isCompact())
    {
        graph.setBounds (getLocalBounds());
        graph.toFront (false);
        return;
    }

    bandSelector->setBounds (0, h - selectorSize - gap, selectorSize, selectorSize);
    bandSelector->setVisible (false);

    graph.setBounds (0, 0, (int) ((float) w - sideWidth - (float) gap), h);

    const int x0 = graph.getRight() + gap;
    const int cw = w - x0 - gap;
    const int gy = graph.getY(), gh = graph.getHeight();
    mixKnob.setBounds (x0, gy, cw, gh / 5);
    outputMeter->setBounds (x0, mixKnob.getBottom() + gap, cw, 2 * gh / 5);
    // The trim is the button's 20 plus two gaps of 4. At height 400 the knob ends at 80, the meter
    // at 244 and this strip at 380, where the button starts.
    limiterControl->setBounds (x0, outputMeter->getBottom() + gap, cw, 2 * gh / 5 - limiterTrim);
    sideButton.setBounds (graph.getRight() + gap, gy + gh - sideButtonSize, sideButtonSize, sideButtonSize);

    // The band panel floats over the graph, which a compact layout may have brought forward.
    if (bandControls->isVisible())
        bandControls->toFront (false);
}
