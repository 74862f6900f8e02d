#include "PresetFileCatalogue.h"

#include "PresetFiles.h"
#include "base/PresetNaming.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"

#include <algorithm>
#include <set>

namespace
{
/** The file's own description of the preset: its root element's attributes, once the
    whole file has been read as XML (a torn file is no preset). */
juce::ValueTree readHeader (const juce::File& file)
{
    if (file.getSize() > maxPresetFileBytes)
        return {};

    if (auto root = juce::XmlDocument::parse (file); root != nullptr && root->getNumAttributes() > 0)
    {
        root->deleteAllChildElements();
        return presetTreeFromXml (*root);
    }

    return {};
}
} // namespace

PresetFileCatalogue::PresetFileCatalogue (juce::String name) : processorName (std::move (name)) {}

juce::ValueTree PresetFileCatalogue::readRecord (const juce::File& file, const juce::File& processorFolder)
{
    juce::ValueTree record ("Preset");
    const auto header = readHeader (file);

    // What the file says of itself, but never its state, and never its own idea of name, pack or path.
    for (int i = 0; i < header.getNumProperties(); ++i)
        if (const auto key = header.getPropertyName (i); key.toString() != "state")
            record.setProperty (key, header.getProperty (key), nullptr);

    // The pack is the folder right below the processor's, as the quick-launch menu lists them.
    auto folder = file.getParentDirectory();

    while (folder.getParentDirectory() != processorFolder && folder != processorFolder && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();

    record.setProperty ("name", makeDisplayName (file.getFileNameWithoutExtension()), nullptr);
    record.setProperty ("pack", folder == processorFolder ? juce::String ("User") : folder.getFileName(), nullptr);
    record.setProperty ("path", file.getFullPathName(), nullptr);
    record.removeProperty ("title", nullptr); // a row shows the name every list shows

    if (! header.isValid())
        record.setProperty ("unreadable", true, nullptr);

    return record;
}

std::vector<juce::ValueTree> PresetFileCatalogue::scan (const std::function<bool()>& shouldStop)
{
    const auto stop = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };
    const auto folderName = makeLegalPathComponent (processorName);

    if (folderName.isEmpty())
        return {};

    std::vector<juce::ValueTree> records;
    std::set<juce::String> seenNames, seenPaths;

    for (const auto& base : { SharedConstants::userPresetsFolder(), SharedConstants::commonPresetsFolder() })
    {
        const auto folder = base.getChildFile (folderName);

        if (! folder.isDirectory())
            continue;

        const auto walked = SafeFiles::walkFiles (folder, "*.fx", -1, [&] (const juce::File& file)
        {
            const auto path = file.getFullPathName();
            const auto size = file.getSize();
            const auto modified = file.getLastModificationTime();
            auto& entry = known[path];

            if (! entry.record.isValid() || entry.size != size || entry.modified != modified)
                entry = { size, modified, readRecord (file, folder) };

            seenPaths.insert (path);

            if (seenNames.insert (entry.record["name"].toString().toLowerCase()).second)
                records.push_back (entry.record);

            return true;
        }, stop);

        if (! walked)
            return {};
    }

    // Files gone since the last walk are forgotten.
    for (auto it = known.begin(); it != known.end();)
        it = seenPaths.count (it->first) != 0 ? std::next (it) : known.erase (it);

    std::sort (records.begin(), records.end(), [] (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        return a["name"].toString().compareNatural (b["name"].toString()) < 0;
    });

    return records;
}
