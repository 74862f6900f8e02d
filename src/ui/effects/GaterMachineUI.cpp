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

    // Square knobs as wide as the lower half is high.
    const int c = h - h / 2, y = h / 2 + 5;
    knobs.place (0, { 0, y, c, c });
    knobs.place (1, { c, y, c, c });
}
