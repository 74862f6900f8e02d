#include "PresetFiles.h"

#include "PresetNaming.h"
#include "SafeFiles.h"
#include "SharedConstants.h"

juce::String makeLegalPathComponent (const juce::String& name)
{
    const auto legal = juce::File::createLegalFileName (name.replaceCharacters ("/\\", "__")).trim();
    return legal == "." || legal == ".." ? juce::String() : legal;
}

juce::ValueTree readPresetFile (const juce::File& file)
{
    if (auto xml = juce::XmlDocument::parse (file); xml != nullptr && xml->getNumAttributes() > 0)
        return juce::ValueTree::fromXml (*xml);

    juce::Logger::writeToLog ("Preset file not readable, left in place: " + file.getFullPathName());
    return {};
}

juce::File findPresetFile (const juce::String& processorName, const juce::String& presetName)
{
    const auto wanted = makeDisplayName (presetName) + ".fx";
    const auto folderName = makeLegalPathComponent (processorName);

    if (folderName.isEmpty())
        return {};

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
