#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "parameters/MySharedData.h"

/** "Available Plugins": the known plug-in list of the shared state, where the user
    scans, removes and sorts plug-ins. Each "Manage Plugins" opens one; it deletes
    itself when closed. Scans it starts go through the list's custom scanner on a
    thread of their own, so the message thread never waits for a plug-in. */
class PluginListWindow : public juce::DocumentWindow
{
public:
    PluginListWindow();
    ~PluginListWindow() override;

    void closeButtonPressed() override;

    static constexpr int titleBarHeight = 20;

private:
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE (PluginListWindow)
};
