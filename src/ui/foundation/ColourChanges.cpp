#include "ColourChanges.h"

#include "ColorShiftingComponent.h"
#include "StyleSheet.h"

void tellOpenWindowsOfNewColours (const juce::LookAndFeel& lookAndFeel, juce::Component* alsoTell)
{
    // Collected first: a window may close or open another while it is told.
    juce::Array<juce::Component::SafePointer<juce::Component>> windows;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window != alsoTell && &window->getLookAndFeel() == &lookAndFeel)
            windows.add (window);

    if (alsoTell != nullptr)
        windows.add (alsoTell);

    for (auto& window : windows)
        if (auto* w = window.getComponent())
            w->sendLookAndFeelChange();
}

juce::Colour colourForPainting (const juce::Component& c, int colourId)
{
    if (const auto* shifting = dynamic_cast<const ColorShiftingComponent*> (&c))
    {
        const auto& kept = shifting->getPaintColours();

        switch (colourId)
        {
            case StyleSheet::backgroundColourId: return kept.background;
            case StyleSheet::panelColourId: return kept.panel;
            case StyleSheet::controlColourId: return kept.control;
            case StyleSheet::shadowColourId: return kept.shadow;
            case StyleSheet::textColourId: return kept.text;
            case StyleSheet::accentColourId: return kept.accent;
            default: break;
        }
    }

    return c.findColour (colourId);
}
