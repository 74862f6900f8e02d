/*
 * Forwards reads, writes and saves of an editor's view keys to the shared settings tree filed
 * under the processor's name.
 */
#include "EditorViewSettings.h"

#include "parameters/MySharedData.h"

EditorViewSettings::EditorViewSettings (juce::String processorName)
    : name (std::move (processorName))
    , shared (getSharedData())
{
}

juce::var EditorViewSettings::get (const juce::Identifier& key, const juce::var& defaultValue) const
{
    return shared->copySettingsTree (name).getProperty (key, defaultValue);
}

void EditorViewSettings::set (const juce::Identifier& key, const juce::var& value)
{
    // The null undo manager keeps view changes out of any undo history.
    shared->updateSettingsTree (name, [&] (juce::ValueTree& tree)
                                { tree.setProperty (key, value, nullptr); });
}

juce::Result EditorViewSettings::save()
{
    return shared->saveSettingsTree (name);
}
