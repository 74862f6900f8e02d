/*
 * Keeps knob 0 at a fixed 60 by 60 pixels around the panel's centre, at (45, 45) in the initial
 * 150 by 150 size.
 */
#include "GainUI.h"

#include "effects/utility/GainProcessor.h"

juce::Component* GainProcessor::createUI()
{
    return new GainUI (*this);
}

GainUI::GainUI (GainProcessor& processorToShow)
    : processor (processorToShow)
{
    knobs.build (*this, processor);
    setSize (150, 150);
}

void GainUI::resized()
{
    if (auto* first = knobs.knob (0))
    {
        first->setVisible (true);
        first->setBounds (getWidth() / 2 - 30, getHeight() / 2 - 30, 60, 60);
    }
}
