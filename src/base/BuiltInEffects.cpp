/*
 * Finds built-in effects in the shared table by id, and converts between an entry and the forms
 * the plug-in list uses: a description going out, an id read back from a saved identifier.
 */
#include "BuiltInEffects.h"

const BuiltInEffect* findBuiltInEffect (int id) noexcept
{
    for (const auto& effect : builtInEffects())
        if (effect.id == id)
            return &effect;

    return nullptr;
}

juce::PluginDescription describeBuiltInEffect (const BuiltInEffect& effect)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = d.fileOrIdentifier = effect.name;
    d.pluginFormatName = "custom";
    d.category = "Native";
    d.manufacturerName = "Quillmarsh Software";
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
    d.isInstrument = false;
    d.uniqueId = d.deprecatedUid = effect.id;
    return d;
}

int builtInEffectIdOf (const juce::String& identifier)
{
    // Identifier strings read "<format>-<name>-<file hash>-<id>", both numbers in hex.
    if (! identifier.startsWith ("custom-"))
        return 0;

    const auto id = identifier.fromLastOccurrenceOf ("-", false, false);
    // "custom-Echo-1a2b-1f" yields 31; an empty or non-hex last field yields 0, the same as a
    // foreign format.
    return id.isNotEmpty() && id.containsOnly ("0123456789abcdefABCDEF") ? id.getHexValue32() : 0;
}
