/*
 * Installs the input bytes as a zip pack over a freshly built data folder and judges the install
 * by comparing the folder before and after. The state compared is a map from relative path to
 * bytes, so added, removed and altered entries show up as differences. Seeding comes first, then
 * the zip, then the snapshots, then the install; a snapshot taken earlier would blame the install
 * for the setup. Path prefixes decide which entries belong to the user and which places a pack may
 * fill.
 */
#include "OutsideInputChecks.h"

#include "base/DataFiles.h"
#include "base/SharedConstants.h"

#include <map>
#include <set>
#include <string>

namespace pack_archive_check
{
juce::File data (const char* path)
{
    return SharedConstants::userDataFolder().getChildFile (path);
}

/** Every file below folder (links included, unfollowed) with its bytes. */
std::map<juce::String, std::string> filesBelow (const juce::File& folder)
{
    std::map<juce::String, std::string> files;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
    {
        const auto file = entry.getFile();
        juce::MemoryBlock bytes;

        if (file.existsAsFile())
            file.loadFileAsData (bytes);

        // Folders get a trailing slash and empty bytes, so a new empty folder counts as a change,
        // and a file replaced by a folder of its name changes key. The size test keeps an empty
        // block's null pointer out of the string.
        files[file.getRelativePathFrom (folder) + (file.isDirectory() ? "/" : "")]
            = bytes.getSize() > 0 ? std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()) : std::string();
    }

    return files;
}

std::set<juce::String> namesIn (const juce::File& folder)
{
    std::set<juce::String> names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
        names.insert (entry.getFile().getFileName());

    return names;
}

void put (const char* path, const char* text)
{
    data (path).getParentDirectory().createDirectory();
    data (path).replaceWithText (text);
}

/** The user's data folder before each install: content of their own and of packs. */
void makeUsersFolder()
{
    // Wipes whatever folder userDataFolder() names, so that must be a throwaway one when this
    // runs.
    SharedConstants::userDataFolder().deleteRecursively();
    put ("Settings/user", "account");
    put ("plugins.xml", "<KNOWNPLUGINS/>");
    put ("Presets/Brindlex/User/Mine.fx", "my own preset");
    put ("Presets/Brindlex/Pads/One.fx", "a pack's preset");
    put ("Presets/Brindlex/Folder/inside.fx", "in a folder");
    put ("SampleBanks/kit/kick.wav", "RIFF");
}

bool isOwnedByUser (const juce::String& path)
{
    return path.startsWith ("Settings") || path.startsWith ("plugins.xml") || path.startsWith ("Presets/Brindlex/User");
}

bool isContent (const juce::String& path)
{
    // The two parent folders match only as exact paths: Downloads/API/ may appear on the way to
    // Media, but Downloads/API/x.txt is not content.
    return path.startsWith ("Presets/") || path.startsWith ("SampleBanks/") || path.startsWith ("Samples/")
        || path.startsWith ("Downloads/API/Media/") || path == "Downloads/" || path == "Downloads/API/";
}
} // namespace pack_archive_check

namespace outside_input_checks
{
juce::String packArchive (const void* bytes, size_t size, const juce::File& scratch)
{
    using namespace pack_archive_check;
    makeUsersFolder();
    const auto zip = scratch.getChildFile ("pack.zip");
    zip.deleteFile();

    if (size > 0)
        zip.replaceWithData (bytes, size);
    else
        zip.create();

    const auto folder = SharedConstants::userDataFolder();
    // Taken once the zip is in place, so the zip is among the names and only later additions or
    // removals differ.
    const auto beside = namesIn (scratch);
    const auto before = filesBelow (folder);
    const auto install = installZipPack (zip, true);
    const auto after = filesBelow (folder);

    if (folder.getChildFile (".installing").exists())
        return "the staging folder was left behind";

    if (namesIn (scratch) != beside)
        return "something was written beside the data folder";

    if (! install.succeeded && after != before)
        return "a failed install changed the data folder: " + install.error;

    // Only owned paths have to keep their bytes: a successful install may replace
    // Presets/Brindlex/Pads/One.fx, but not Presets/Brindlex/User/Mine.fx.
    for (const auto& [path, content] : before)
        if (isOwnedByUser (path) && (after.count (path) == 0 || after.at (path) != content))
            return "the user's own " + path + " was touched";

    for (const auto& [path, content] : after)
        if (before.count (path) == 0 && ! isContent (path))
            return "an install wrote " + path + " outside the content folders";

    return {};
}
} // namespace outside_input_checks
