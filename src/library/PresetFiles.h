#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The largest preset file read: the same cap as a preset download. */
constexpr juce::int64 maxPresetFileBytes = 16 * 1024 * 1024;

/** Reads a ".fx" file into its tree "Preset". A file that does not parse, or is
    larger than maxPresetFileBytes (refused unread), is left where it is (another
    process may be writing it) and reported; the result is then an invalid tree. */
juce::ValueTree readPresetFile (const juce::File& file);

/** The newest file of a preset in the processor's user presets folder, else in its
    all-users folder; none when absent. A file counts when its name or the display
    form of its name is the preset's display name (any letter case): a file the
    folder tidying could not rename (a read-only one) is still found. The walk
    follows no link loop and goes only as deep as presetWalkDepth allows. */
juce::File findPresetFile (const juce::String& processorName, const juce::String& presetName);

/** A name from outside (preset, pack) as one legal file-name component: characters
    a file system refuses are dropped; empty, "." and ".." give an empty text. */
juce::String makeLegalPathComponent (const juce::String& name);

/** Appends a readable dump of tree to file, indented two spaces per depth, with
    CR LF line ends: "<type>", one "  name [isObject: 0|1] = value" line per
    property, the children one level deeper, "</type>". Returns false when the
    file could not be written. */
bool dumpTreeAsText (const juce::ValueTree& tree, const juce::File& file, int depth);
