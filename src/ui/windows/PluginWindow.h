#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A desktop window showing the editor of a hosted plug-in or a built-in module.

    The window does not own its instance: whoever gives an instance up closes its
    windows first (closePluginWindowsFor), so no editor outlives its plug-in.
    Every open window is in one process-wide list, in opening order; message thread only.
*/
class PluginWindow : public juce::DocumentWindow
{
public:
    /** 0: the instance's own editor; anything else: a generic editor of its parameters. */
    PluginWindow (juce::AudioPluginInstance& instance, int windowType, std::unique_ptr<juce::AudioProcessorEditor> editor);
    ~PluginWindow() override;

    void closeButtonPressed() override;

    juce::AudioPluginInstance* const instance;
    const int windowType;

    static constexpr int titleBarHeight = 15;

    JUCE_DECLARE_NON_COPYABLE (PluginWindow)
};

/** Brings the instance's open window of this type to the front, or opens one. */
PluginWindow* getOrCreatePluginWindow (juce::AudioPluginInstance& instance, int windowType);

/** Deletes every open window of the instance, last opened first. */
void closePluginWindowsFor (const juce::AudioProcessor* instance);

/** Deletes every open plug-in window of the process, last opened first. */
void closeAllPluginWindows();

/** The open windows, in opening order. */
juce::Array<PluginWindow*> getOpenPluginWindows();

/** How many window pointers the list has room for; it shrinks, but never below 8. */
size_t getOpenPluginWindowsCapacity();
