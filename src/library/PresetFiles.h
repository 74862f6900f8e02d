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

/** A preset tree as the text of its file: well-formed XML that any XML reader
    reads. A name keeps its ASCII letters, "_" and (after its first character)
    digits, "-" and "."; every other character is written escaped as "_xHHHH_"
    (its code in hex), and so is the "_" of a name that already holds such a
    sequence. */
juce::String presetFileText (const juce::ValueTree& preset);

/** The tree of a parsed preset file with escaped names read back; files written
    before names were escaped read as they always did. */
juce::ValueTree presetTreeFromXml (const juce::XmlElement& xml);

/** The user's own file of a preset, "<name>.fx" in any letter case, in any pack of
    the processor's user presets folder; none when absent. */
juce::File findUserPresetFileNamed (const juce::String& processorName, const juce::String& name);

/** A name from outside (preset, pack) as one legal file-name component: characters
    a file system refuses are dropped; empty, "." and ".." give an empty text. */
juce::String makeLegalPathComponent (const juce::String& name);

/** The longest preset name: longer names are cut, and the user is told. */
constexpr int maxPresetNameLength = 128;

/** The name a preset typed as typedName is saved under. The name is what the
    browser, the quick-launch menu and the presets box all show, and the stem of
    its file: the display form of what was typed, without the characters a file
    name cannot hold ("/" and "\\" become blanks), without leading dots (no hidden
    file) and cut to maxPresetNameLength. Where the file of that name holds a
    preset saved under another typed name, the next free name ("Name 2", ...)
    is taken instead of replacing it. */
struct PresetSaveName
{
    juce::String name;    // empty when nothing usable was typed
    juce::String typed;   // the display form of what was typed, kept in the file
    juce::String notice;  // what the user is told when name is not what was typed

    /** The preset property that keeps what was typed. */
    static constexpr const char* typedProperty = "typed_name";
};

PresetSaveName choosePresetSaveName (const juce::String& processorName, const juce::String& typedName);

/** Appends a readable dump of tree to file, indented two spaces per depth, with
    CR LF line ends: "<type>", one "  name [isObject: 0|1] = value" line per
    property, the children one level deeper, "</type>". Returns false when the
    file could not be written. */
bool dumpTreeAsText (const juce::ValueTree& tree, const juce::File& file, int depth);
