/*
 * Finds, reads and dumps preset files. findPresetFile() makes a folder name from the processor
 * name with makeLegalPathComponent() and looks there for the preset's display name, and
 * readPresetFile() turns a file into a tree. Failure shows as an empty name, file or tree, or as
 * false from the text dump.
 */
#include "PresetFiles.h"

#include "PresetNaming.h"
#include "SafeFiles.h"
#include "SharedConstants.h"

// Separators become underscores first, so "A/B" gives "A_B" and stays one path component. "." and
// ".." give an empty name because they would lead out of the parent folder's children.
juce::String makeLegalPathComponent (const juce::String& name)
{
    const auto legal = juce::File::createLegalFileName (name.replaceCharacters ("/\\", "__")).trim();
    return legal == "." || legal == ".." ? juce::String() : legal;
}

juce::ValueTree readPresetFile (const juce::File& file)
{
    // A root element without attributes counts as unreadable, even if it has children.
    if (auto xml = juce::XmlDocument::parse (file); xml != nullptr && xml->getNumAttributes() > 0)
        return juce::ValueTree::fromXml (*xml);

    juce::Logger::writeToLog ("Preset file not readable, left in place: " + file.getFullPathName());
    return {};
}

juce::File findPresetFile (const juce::String& processorName, const juce::String& presetName)
{
    const auto wanted = makeDisplayName (presetName) + ".fx";
    const auto folderName = makeLegalPathComponent (processorName);

    // An empty child name would mean the presets folder itself, and the search would cover every
    // processor's presets.
    if (folderName.isEmpty())
        return {};

    // A match in the user folder wins even over a newer one in the common folder; dates decide
    // only within one of them.
    for (const auto& base : { SharedConstants::userPresetsFolder(), SharedConstants::commonPresetsFolder() })
    {
        const auto folder = base.getChildFile (folderName);
        juce::File newest;

        if (! folder.isDirectory())
            continue;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.fx", juce::File::findFiles))
        {
            const auto file = entry.getFile();

            if (file.getFileName().equalsIgnoreCase (wanted)
                && (newest == juce::File() || file.getLastModificationTime() > newest.getLastModificationTime()))
                newest = file;
        }

        if (newest.existsAsFile())
            return newest;
    }

    return {};
}

namespace
{
void dumpTreeInto (juce::String& text, const juce::ValueTree& tree, int depth)
{
    const auto indent = juce::String::repeatedString ("  ", depth);
    text << indent << "<" << tree.getType().toString() << ">\n";

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto key = tree.getPropertyName (i);
        const auto& value = tree.getProperty (key);
        text << indent << "  " << key.toString() << " [isObject: " << (value.isObject() ? 1 : 0) << "] = " << value.toString() << "\n";
    }

    for (const auto& child : tree)
        dumpTreeInto (text, child, depth + 1);

    text << indent << "</" << tree.getType().toString() << ">\n";
}
} // namespace

// Appends, so repeated dumps to one file add up; a negative depth counts as 0.
bool dumpTreeAsText (const juce::ValueTree& tree, const juce::File& file, int depth)
{
    // Built whole and appended once: one write instead of one per line.
    juce::String text;
    dumpTreeInto (text, tree, juce::jmax (0, depth));
    return file.appendText (text, false, false, "\r\n");
}
