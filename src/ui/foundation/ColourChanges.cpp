#include "ColourChanges.h"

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
