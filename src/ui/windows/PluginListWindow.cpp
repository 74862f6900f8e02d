/*
 * Wraps JUCE's plug-in list component in a window working on the shared format manager and known
 * plug-in list. The constructor sizes the list first, since the window takes its own size from its
 * content, and closing deletes the window.
 */
#include "PluginListWindow.h"

#include "base/SharedConstants.h"
#include "base/ProductColours.h"

PluginListWindow::PluginListWindow()
    : DocumentWindow ("Available Plugins",
                      juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                      minimiseButton | closeButton,
                      true)
    , sharedData (getSharedData())
{
    const auto deadMansPedal = SharedConstants::settingsFolder().getChildFile ("RecentlyCrashedPluginsList");
    auto* list = new juce::PluginListComponent (sharedData->formatManager, sharedData->knownPlugins, deadMansPedal, nullptr, true);

    // Wide enough for every column of the list at its own width, with the scroll bar beside them.
    auto& table = list->getTableListBox();
    list->setSize (table.getHeader().getTotalWidth() + table.getVerticalScrollBar().getWidth() + 8, list->getHeight());
    setContentOwned (list, true);

    setVisible (true);
    setAlwaysOnTop (true);
    centreWithSize (getWidth() + 20, getHeight() + 20);
    setTitleBarHeight (titleBarHeight);
    setTitleBarButtonsRequired (closeButton, false);
    setBackgroundColour (findProductColour (10000, getBackgroundColour()));
    setColour (juce::DocumentWindow::textColourId, findProductColour (10005, findColour (juce::DocumentWindow::textColourId)));
}

PluginListWindow::~PluginListWindow()
{
    // The list refers to objects inside sharedData, which is released before the base class
    // destructor runs, so the content has to go here first.
    clearContentComponent();
}

void PluginListWindow::closeButtonPressed()
{
    // The window must have been created with new.
    delete this;
}
