#include "PresetFiles.h"

#include "base/CheckedXml.h"
#include "base/PresetNaming.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "online/API_Adaptor.h"

static_assert (maxPresetFileBytes == API_Adaptor::maxPresetDownloadBytes, "a preset that can be downloaded can be read");

juce::String makeLegalPathComponent (const juce::String& name)
{
    const auto legal = juce::File::createLegalFileName (name.replaceCharacters ("/\\", "__")).trim();
    return legal == "." || legal == ".." ? juce::String() : legal;
}

juce::ValueTree readPresetFile (const juce::File& file)
{
    if (const auto size = file.getSize(); size > maxPresetFileBytes)
    {
        juce::Logger::writeToLog ("Preset file larger than " + juce::String (maxPresetFileBytes / (1024 * 1024))
                                  + " MB, not read and left in place: " + file.getFullPathName());
        return {};
    }

    if (auto xml = CheckedXml::parse (file, maxPresetFileBytes); xml != nullptr && xml->getNumAttributes() > 0)
        return juce::ValueTree::fromXml (*xml);

    juce::Logger::writeToLog ("Preset file not readable, left in place: " + file.getFullPathName());
    return {};
}

juce::File findPresetFile (const juce::String& processorName, const juce::String& presetName)
{
    const auto display = makeDisplayName (presetName);
    const auto wanted = display + ".fx";
    const auto folderName = makeLegalPathComponent (processorName);

    if (folderName.isEmpty() || display.isEmpty())
        return {};

    for (const auto& base : { SharedConstants::userPresetsFolder(), SharedConstants::commonPresetsFolder() })
    {
        juce::File newest;
        juce::Time newestTime;

        SafeFiles::walkFiles (base.getChildFile (folderName), "*.fx", SafeFiles::presetWalkDepth(), [&] (const juce::File& file)
        {
            if (file.existsAsFile() && (file.getFileName().equalsIgnoreCase (wanted) || makeDisplayName (file.getFileNameWithoutExtension()).equalsIgnoreCase (display)))
            {
                if (const auto time = file.getLastModificationTime(); newest == juce::File() || time > newestTime)
                {
                    newest = file;
                    newestTime = time;
                }
            }

            return true;
        });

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

bool dumpTreeAsText (const juce::ValueTree& tree, const juce::File& file, int depth)
{
    // Built whole and appended once: one write instead of one per line.
    juce::String text;
    dumpTreeInto (text, tree, juce::jmax (0, depth));
    return file.appendText (text, false, false, "\r\n");
}
