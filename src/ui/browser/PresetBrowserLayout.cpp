/*
 * Joins a search panel and a properties box through callbacks. A focus change in the panel passes
 * the focused tree to showProperties, which fills or hides the box and lays both out again.
 * Loading an entry from either of them hides the whole component. The box reads the kind of the
 * panel's current query, and a window without an owner is claimed for the processor once this
 * component stands in it.
 */
#include "ui/browser/PresetBrowserLayout.h"

#include "processor/InternalPlugin.h"
#include "ui/windows/SettingsWindow.h"

PresetBrowserLayout::PresetBrowserLayout (InternalPlugin* p)
    : processor (p),
      searchLayout (p),
      propertiesBox (p, [this] { return searchLayout.getQuery().kind; })
{
    setName ("preset browser");
    addAndMakeVisible (searchLayout);
    addChildComponent (propertiesBox);

    // Loading an entry, from the rows or the box, puts the browser away.
    searchLayout.onFocusChanged = [this] (const juce::ValueTree& focused) { showProperties (focused); };
    searchLayout.onEntryLoaded = [this] { setVisible (false); };
    propertiesBox.onLoaded = [this] { setVisible (false); };

    setVisible (true);
    centreWithSize (defaultWidth, defaultHeight);
    setAlwaysOnTop (true);
    setRepaintsOnMouseActivity (true);
    toFront (false);
}

PresetBrowserLayout::~PresetBrowserLayout() = default;

void PresetBrowserLayout::showProperties (const juce::ValueTree& focused)
{
    if (focused.isValid())
    {
        propertiesBox.setItem (focused);
        propertiesBox.setVisible (true);
    }
    else
    {
        propertiesBox.setVisible (false);
    }

    // Showing or hiding a child does not resize its parent, so the layout is run by hand.
    resized();
}

void PresetBrowserLayout::resized()
{
    const auto w = getWidth(), h = getHeight();
    const bool showsBox = propertiesBox.isVisible();

    // With h = 600 and the box shown, the panel spans 10 to 550 and the box 550 to 590; without
    // the box the panel reaches 590.
    searchLayout.setBounds (10, 10, w - 20, showsBox ? h - 60 : h - 20);
    propertiesBox.setBounds (10, showsBox ? h - 50 : h, w - 20, showsBox ? 40 : 0);
}

void PresetBrowserLayout::mouseDown (const juce::MouseEvent&)
{
    setAlwaysOnTop (true);
    toFront (false);
}

void PresetBrowserLayout::parentHierarchyChanged()
{
    ColorShiftingComponent::parentHierarchyChanged();

    // Whoever opened the window, it is the processor's: it closes when the processor goes.
    if (auto* window = findParentComponentOfClass<SettingsWindow>())
        if (window->getOwner() == nullptr && processor != nullptr)
            window->setOwner (processor.get());
}
