/*
 * Keeps one global count of colour changes and tells windows to work their colours out again.
 * Values kept elsewhere compare the count with the one they were read at, so raising it makes them
 * stale without knowing who holds them. The two tell functions raise it before they notify, so a
 * kept value that a window asks for while being told is worked out anew.
 */
#include "ColourChanges.h"

#include "ColorShiftingComponent.h"
#include "StyleSheet.h"

// Compared only for equality, so wrapping round to 0 still counts as a change.
static juce::uint32 colourChanges = 0;

juce::uint32 colourChangeCount() noexcept { return colourChanges; }
void noteColourChange() noexcept { ++colourChanges; }

namespace
{
void tellWindows (const juce::LookAndFeel& lookAndFeel, juce::Component* alsoTell, const juce::Component* skipped)
{
    // Windows drawn with another look and feel may still inherit from this one.
    noteColourChange();

    // Collected first: a window may close or open another while it is told.
    juce::Array<juce::Component::SafePointer<juce::Component>> windows;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window != alsoTell && window != skipped && &window->getLookAndFeel() == &lookAndFeel)
            windows.add (window);

    // Left out of the loop above so that it is told once, and added whatever look and feel it
    // uses.
    if (alsoTell != nullptr)
        windows.add (alsoTell);

    for (auto& window : windows)
        if (auto* w = window.getComponent())
            w->sendLookAndFeelChange();
}
} // namespace

void tellOpenWindowsOfNewColours (const juce::LookAndFeel& lookAndFeel, juce::Component* alsoTell)
{
    tellWindows (lookAndFeel, alsoTell, nullptr);
}

void tellOtherWindowsOfNewColours (const juce::LookAndFeel& lookAndFeel, const juce::Component& closing)
{
    // closing may be a component inside the window: its top-level parent is the one skipped.
    tellWindows (lookAndFeel, nullptr, closing.getTopLevelComponent());
}

bool defaultSeedIsLight()
{
    static const KeptColourValue<bool> light {};
    return light.get ([] { return juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::seedColourId).getBrightness() >= 0.5f; });
}

juce::Colour colourForPainting (const juce::Component& c, int colourId)
{
    // Neither route looks through the parents; the cast only finds out whether a kept copy can
    // spare the lookup. Ids outside the switch fall through to findColour.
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
            case StyleSheet::deepColourId: return kept.deep;
            case StyleSheet::secondaryTextColourId: return kept.secondaryText;
            case StyleSheet::seedColourId: return kept.seed;
            case StyleSheet::accentMix25ColourId: return kept.accentMix25;
            case StyleSheet::accentMix50ColourId: return kept.accentMix50;
            case StyleSheet::accentTintColourId: return kept.accentTint;
            case StyleSheet::accentLightColourId: return kept.accentLight;
            default: break;
        }
    }

    return c.findColour (colourId);
}
