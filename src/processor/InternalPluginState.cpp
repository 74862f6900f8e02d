/*
 * Answers for the current preset out of the metadata and state trees, and reads and writes single
 * state properties.
 */
#include "InternalPluginState.h"

juce::String InternalPluginState::getPresetName() const
{
    const auto name = metaTree.getProperty ("name", juce::String()).toString();
    return name.isNotEmpty() ? name : stateTree.getProperty ("loaded_preset", juce::String()).toString();
}

bool InternalPluginState::isPresetModified() const
{
    // The trees are compared by content, so setting a changed value back makes the preset count as
    // unmodified again.
    return ! stateTree.isEquivalentTo (sessionStateTree);
}

juce::var InternalPluginState::getStateProperty (const juce::Identifier& name, const juce::var& defaultValue) const
{
    return stateTree.getProperty (name, defaultValue);
}

void InternalPluginState::setStateProperty (const juce::Identifier& name, const juce::var& value)
{
    stateTree.setProperty (name, value, nullptr);
}
