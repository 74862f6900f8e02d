// The pack installer takes any archive a download brings: it must neither crash nor
// write outside the content folders, never touch the user's own files (their
// presets, settings, account), and install all of a pack or nothing of it.
#include "FuzzSupport.h"
#include "base/DataFiles.h"
#include "base/SharedConstants.h"

#include <cstdlib>
#include <map>
#include <string>

namespace
{
using fuzz_support::fail;

juce::File root;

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

        files[file.getRelativePathFrom (folder) + (file.isDirectory() ? "/" : "")]
            = bytes.getSize() > 0 ? std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()) : std::string();
    }

    return files;
}

void put (const char* path, const char* text)
{
    data (path).getParentDirectory().createDirectory();
    data (path).replaceWithText (text);
}

/** The user's data folder before each install: content of their own and of packs. */
void makeUsersFolder()
{
    SharedConstants::userDataFolder().deleteRecursively();
    put ("Settings/user", "account");
    put ("plugins.xml", "<KNOWNPLUGINS/>");
    put ("Presets/Brindlex/User/Mine.fx", "my own preset");
    put ("Presets/Brindlex/Pads/One.fx", "a pack's preset");
    put ("Presets/Brindlex/Folder/inside.fx", "in a folder");
    put ("SampleBanks/kit/kick.wav", "RIFF");
}

juce::MemoryBlock zipOf (std::initializer_list<std::pair<const char*, const char*>> entries)
{
    juce::ZipFile::Builder builder;

    for (const auto& [path, text] : entries)
        builder.addEntry (new juce::MemoryInputStream (text, std::strlen (text), true), 9, path, juce::Time());

    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

bool isOwnedByUser (const juce::String& path)
{
    return path.startsWith ("Settings") || path.startsWith ("plugins.xml") || path.startsWith ("Presets/Brindlex/User");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    root = juce::File::createTempFile ("pack-fuzz");
    root.createDirectory();
    ::setenv ("BRINDLEX_DATA_DIR", root.getChildFile ("user").getFullPathName().toRawUTF8(), 1);
    ::setenv ("BRINDLEX_SHARED_DATA_DIR", root.getChildFile ("shared").getFullPathName().toRawUTF8(), 1);

    fuzz_support::writeSeeds ({ zipOf ({ { "Presets/Brindlex/Pads/One.fx", "new" }, { "Samples/Kick.wav", "kick" } }),
                                zipOf ({ { "Presets/Brindlex/Pads/Two.fx", "a" }, { "Presets/Brindlex/Pads/Two.fx", "b" } }),
                                zipOf ({ { "Presets/Brindlex/Folder", "file over folder" }, { "../x", "escape" } }),
                                zipOf ({ { "SampleBanks/kit/", "" }, { "SampleBanks/kit/snare.wav", "snare" },
                                         { "Downloads/API/Media/cover.png", "png" }, { "Settings/user", "taken" } }) });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* bytes, std::size_t size)
{
    makeUsersFolder();
    const auto zip = root.getChildFile ("pack.zip");
    zip.deleteFile();

    if (size > 0)
        zip.replaceWithData (bytes, size);
    else
        zip.create();

    const auto folder = SharedConstants::userDataFolder();
    const auto before = filesBelow (folder);
    const auto install = installZipPack (zip, true);
    const auto after = filesBelow (folder);

    if (folder.getChildFile (".installing").exists())
        fail ("the staging folder was left behind");

    if (root.getNumberOfChildFiles (juce::File::findFilesAndDirectories) != 2)
        fail ("something was written beside the data folder");

    if (! install.succeeded && after != before)
        fail ("a failed install changed the data folder: " + install.error);

    for (const auto& [path, content] : before)
        if (isOwnedByUser (path) && (after.count (path) == 0 || after.at (path) != content))
            fail ("the user's own " + path + " was touched");

    for (const auto& [path, content] : after)
        if (before.count (path) == 0 && ! (path.startsWith ("Presets/") || path.startsWith ("SampleBanks/") || path.startsWith ("Samples/")
                                           || path.startsWith ("Downloads/API/Media/") || path == "Downloads/" || path == "Downloads/API/"))
            fail ("an install wrote " + path + " outside the content folders");

    return 0;
}
