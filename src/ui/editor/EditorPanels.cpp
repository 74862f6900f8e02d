/*
 * Builds the four panels behind functions that return a plain juce::Component, so callers such as
 * EffectControl need not include the concrete classes. The caller owns the result, and the
 * processor is passed straight to the panel's constructor without a null check.
 */
#include "ui/editor/EditorPanels.h"

#include "ui/account/AccountUI.h"
#include "ui/browser/PresetBrowserLayout.h"
#include "ui/editor/ModRow.h"
#include "ui/editor/PresetSavePanel.h"

namespace EditorPanels
{
std::unique_ptr<juce::Component> createPresetBrowserLayout (InternalPlugin* processor)
{
    return std::make_unique<PresetBrowserLayout> (processor);
}

std::unique_ptr<juce::Component> createPresetSavePanel (InternalPlugin* processor)
{
    return std::make_unique<PresetSavePanel> (processor);
}

std::unique_ptr<juce::Component> createAccountUI (InternalPlugin* processor)
{
    return std::make_unique<AccountUI> (processor);
}

std::unique_ptr<juce::Component> createModRow (InternalPlugin* processor)
{
    auto row = std::make_unique<ModRow> (processor);
    row->setName ("Modulators");
    return row;
}
} // namespace EditorPanels
