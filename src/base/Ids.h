/*
 * Gives each tree key one shared constant, built at start-up, so that code compares identifiers by
 * JUCE's pooled string pointer instead of by characters. The quoted text, not the C++ name, is
 * what a tree carries: changing a string makes trees written with the old one look as if the
 * property were absent, while renaming a constant leaves them readable.
 */
#pragma once

#include <juce_core/juce_core.h>

/** Property and type names of the trees the product stores and exchanges, in one place. */
namespace Ids
{
inline const juce::Identifier armToRec { "armToRec" };
inline const juce::Identifier asset { "asset" };
inline const juce::Identifier audioDevice { "audioDevice" };
inline const juce::Identifier checkedServer { "checkedServer" };
inline const juce::Identifier directory { "directory" };
inline const juce::Identifier email { "email" };
inline const juce::Identifier hostValue { "hostValue" };
inline const juce::Identifier hostValues { "hostValues" };
inline const juce::Identifier id { "id" };
inline const juce::Identifier link { "link" };
inline const juce::Identifier loaded { "loaded" };
// The stored text has an underscore, unlike the constant's name, and is a separate key from
// "loaded" above.
inline const juce::Identifier loadedPreset { "loaded_preset" };
inline const juce::Identifier mapEntry { "mapEntry" };
inline const juce::Identifier mappedKey { "mappedKey" };
inline const juce::Identifier metaKnob { "metaKnob" };
inline const juce::Identifier midiMap { "midiMap" };
inline const juce::Identifier modLinks { "modLinks" };
inline const juce::Identifier modType { "modType" };
inline const juce::Identifier name { "name" };
inline const juce::Identifier paramId { "paramId" };
inline const juce::Identifier paramIndex { "paramIndex" };
inline const juce::Identifier pluginName { "pluginName" };
inline const juce::Identifier scalar { "scalar" };
inline const juce::Identifier slot { "slot" };
inline const juce::Identifier state { "state" };
inline const juce::Identifier userName { "user_name" };
inline const juce::Identifier value { "value" };
} // namespace Ids
