#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class InternalPlugin;

/** The panels the editor shell and the slot controls open in popup windows or
    place under a processor's panel. Each is built for one built-in processor;
    until its own window exists, a titled stand-in of its size shows its place.
    Message thread only. */
namespace EditorPanels
{
/** The preset browser's content, shown in a window titled with the processor's
    name followed by " Presets". */
std::unique_ptr<juce::Component> createPresetBrowserLayout (InternalPlugin* processor);

/** The save-preset panel, shown in a window titled "Save Preset". */
std::unique_ptr<juce::Component> createPresetSavePanel (InternalPlugin* processor);

/** The account panel (640 x 422), shown in a window titled "My Account". */
std::unique_ptr<juce::Component> createAccountUI (InternalPlugin* processor);

/** The band of modulators under a processor's panel (its height is the bar's
    to set). */
std::unique_ptr<juce::Component> createModRow (InternalPlugin* processor);
} // namespace EditorPanels
