#include "ui/editor/QM_AudioDevSelector.h"

void QM_AudioDevSelector::colourChanged()
{
    auto restyle = [this] (juce::Component& c)
    {
        copyAllExplicitColoursTo (c);
        c.setColour (juce::Slider::thumbColourId, juce::Colours::green);
    };

    for (auto* child : getChildren())
    {
        restyle (*child);

        for (auto* grandChild : child->getChildren())
            restyle (*grandChild);
    }
}
