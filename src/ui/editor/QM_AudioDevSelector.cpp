#include "ui/editor/QM_AudioDevSelector.h"

#include "ui/foundation/LegibleText.h"

void QM_AudioDevSelector::colourChanged()
{
    auto restyle = [this] (juce::Component& c)
    {
        copyAllExplicitColoursTo (c);
        c.setColour (juce::Slider::thumbColourId, juce::Colours::green);

        // An opaque list has its viewport fill over the list's own "(No MIDI inputs
        // available)": a trace of transparency keeps the message in sight, and a fill dark
        // enough keeps the framework's grey for it readable.
        if (auto* list = dynamic_cast<juce::ListBox*> (&c))
        {
            auto back = list->findColour (juce::ListBox::backgroundColourId);

            while (contrastOn (juce::Colours::grey, back.withAlpha (1.0f)) < smallTextContrast && back.getBrightness() > 0.01f)
                back = back.withMultipliedBrightness (0.8f);

            if (back.isOpaque())
                back = back.withAlpha (0.99f);

            if (back != list->findColour (juce::ListBox::backgroundColourId))
                list->setColour (juce::ListBox::backgroundColourId, back);
        }
    };

    for (auto* child : getChildren())
    {
        restyle (*child);

        for (auto* grandChild : child->getChildren())
            restyle (*grandChild);
    }
}
