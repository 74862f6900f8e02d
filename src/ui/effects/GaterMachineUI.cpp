#include "GaterMachineUI.h"

#include "effects/rhythm/GaterProcessor.h"

GaterMachineUI::GaterMachineUI (GaterProcessor* processorToShow)
    : processor (processorToShow), chanceEditor (&processorToShow->getChanceSequence())
{
    addAndMakeVisible (chanceEditor);
    knobs.build (*this, *processor);
    setTooltip ("Gater Machine\nA simple Gater effect, used to stutter short portions of the audio");
    setSize (450, 200);
}

GaterMachineUI::~GaterMachineUI() = default;

void GaterMachineUI::resized()
{
    const int w = getWidth(), h = getHeight();
    chanceEditor.setBounds (0, 0, w, h / 2);

    // Square knobs in the lower half, 5 px under the steps; they give up those
    // 5 px so their captions are not cut off at the panel's bottom edge.
    const int c = h - h / 2, y = h / 2 + 5, side = juce::jmax (0, c - 5);
    knobs.place (0, { 0, y, side, side });
    knobs.place (1, { c, y, side, side });
}
