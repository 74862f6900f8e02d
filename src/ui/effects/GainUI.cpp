#include "GainUI.h"

juce::Component* GainProcessor::createUI()
{
    return new GainUI (*this);
}

GainUI::GainUI (GainProcessor& processorToShow)
    : ParameterKnobPanel (processorToShow)
{
    setSize (150, 150);
}

void GainUI::resized()
{
    if (auto* first = sliders.getFirst())
    {
        first->setVisible (true);
        first->setBounds (getWidth() / 2 - 30, getHeight() / 2 - 30, 60, 60);
    }
}
