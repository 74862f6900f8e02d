#include "LibraryManager.h"

#include "base/Ids.h"
#include "base/PresetNaming.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "online/API_Adaptor.h"

namespace
{
/** The child type of a plug-in's node in a category; a tree type cannot be empty. */
juce::Identifier pluginNodeType (const juce::String& pluginName)
{
    return pluginName.isNotEmpty() ? juce::Identifier (pluginName) : juce::Identifier ("invalid");
}

juce::StringArray listBelowBothPresetFolders (const juce::StringArray& relativeParts, int whatToFind, const juce::String& pattern)
{
    juce::StringArray names;

    for (const auto& base : { SharedConstants::commonPresetsFolder(), SharedConstants::userPresetsFolder() })
    {
        // Plug-in and pack names may come from outside (web replies, presets): keep them inside the presets folder.
        const auto folder = SafeFiles::resolveInside (base, relativeParts.joinIntoString ("/"));

        if (! folder.has_value() || ! folder->isDirectory())
            continue;

        for (const auto& entry : juce::RangedDirectoryIterator (*folder, false, pattern, whatToFind))
            names.addIfNotAlreadyThere (entry.getFile().getFileNameWithoutExtension());
    }

    names.sort (false);
    return names;
}
} // namespace

LibraryManager::LibraryManager()
{
    const auto samplesFolder = SharedConstants::userDataFolder().getChildFile ("Samples");
    samplesFolder.getChildFile ("Downloads").createDirectory();

    for (auto* category : { &tracks, &samples, &presets, &packs, &audioPacks })
        root.addChild (*category, 0, nullptr);

    searchResults = juce::ValueTree ("searchResults");

    juce::ValueTree directories ("directories");
    juce::ValueTree dir ("dir");
    dir.setProperty ("path", samplesFolder.getChildFile ("Downloads").getFullPathName(), nullptr);
    directories.appendChild (dir, nullptr);
    root.appendChild (directories, nullptr);

    // Nothing to read yet: the category files are read by the library's reader thread,
    // which comes with the content library.
    loaded = true;
    root.addListener (this);
}

LibraryManager::~LibraryManager()
{
    root.removeListener (this);
}

juce::ValueTree LibraryManager::getPluginNode (juce::ValueTree category, const juce::String& pluginName)
{
    return category.getOrCreateChildWithName (pluginNodeType (pluginName), nullptr);
}

juce::ValueTree LibraryManager::findOrCreatePackEntry (juce::ValueTree node, const juce::String& packName, bool isAudioPack,
                                                       const juce::String& pluginName)
{
    const auto display = makeDisplayName (packName);
    auto entry = node.getChildWithProperty (Ids::name, packName);

    if (! entry.isValid())
        entry = node.getChildWithProperty (Ids::name, display);

    if (! entry.isValid())
    {
        entry = juce::ValueTree ("pack");
        entry.setProperty (Ids::name, display, nullptr);

        // Before the library has been read a new entry stays detached, so the
        // server is asked again once the real entry can be kept.
        if (loaded)
            node.appendChild (entry, nullptr);
    }

    if (packName != display)
        entry.setProperty (Ids::name, display, nullptr);

    if (! entry.hasProperty (Ids::id) && ! entry.hasProperty (Ids::checkedServer))
    {
        entry.setProperty (Ids::checkedServer, true, nullptr);
        requestServerInfo (isAudioPack ? ApiPaths::getPackInfo : ApiPaths::getPack, pluginName, packName, -1);
    }

    return entry;
}

juce::ValueTree LibraryManager::getOrCreatePack (const juce::String& pluginName, const juce::String& packName)
{
    if (pluginName == samplePlayerName)
        return getOrCreateAudioPackByName (packName);

    const juce::ScopedLock sl (libraryLock);
    return findOrCreatePackEntry (getPluginNode (packs, pluginName), packName, false, pluginName);
}

juce::ValueTree LibraryManager::getOrCreateAudioPackByName (const juce::String& name)
{
    const juce::ScopedLock sl (libraryLock);
    return findOrCreatePackEntry (audioPacks, name, true, {});
}

juce::ValueTree LibraryManager::getOrCreateAudioPackById (int id)
{
    const juce::ScopedLock sl (libraryLock);
    auto entry = audioPacks.getChildWithProperty (Ids::id, id);

    if (entry.isValid())
        return entry;

    entry = juce::ValueTree ("pack");
    entry.setProperty (Ids::id, id, nullptr);
    entry.setProperty (Ids::checkedServer, true, nullptr);

    if (loaded)
        audioPacks.appendChild (entry, nullptr);

    requestServerInfo (ApiPaths::getPackInfo, {}, {}, id);
    return entry;
}

juce::ValueTree LibraryManager::getOrCreatePackById (const juce::String& pluginName, int packId)
{
    if (pluginName == samplePlayerName)
        return getOrCreateAudioPackById (packId);

    const juce::ScopedLock sl (libraryLock);
    auto node = getPluginNode (packs, pluginName);
    auto entry = node.getChildWithProperty (Ids::id, packId);

    if (packId != -1 && ! entry.hasProperty (Ids::checkedServer))
    {
        if (! entry.isValid())
        {
            entry = juce::ValueTree ("pack");
            entry.setProperty (Ids::id, packId, nullptr);
            node.appendChild (entry, nullptr);
        }

        entry.setProperty (Ids::checkedServer, true, nullptr);
        requestServerInfo (ApiPaths::getPack, pluginName, {}, packId);
    }

    return entry;
}

juce::ValueTree LibraryManager::getPackList (const juce::String& pluginName)
{
    const juce::ScopedLock sl (libraryLock);

    if (pluginName == samplePlayerName)
        return samples;

    return getPluginNode (presets, pluginName);
}

juce::ValueTree LibraryManager::findPack (const juce::String& pluginName, const juce::String& name)
{
    const juce::ScopedLock sl (libraryLock);
    const auto list = pluginName == samplePlayerName ? samples : presets.getChildWithName (pluginNodeType (pluginName));
    return list.isValid() ? list.getChildWithProperty (Ids::name, name) : juce::ValueTree();
}

juce::ValueTree LibraryManager::getSampleById (int id)
{
    if (id == -1)
        return {};

    const juce::ScopedLock sl (libraryLock);
    auto entry = samples.getChildWithProperty (Ids::id, id);

    if (! entry.isValid())
        requestServerInfo (ApiPaths::getAudioInfo, {}, {}, id);

    return entry;
}

void LibraryManager::addOrUpdateSample (const juce::ValueTree& record)
{
    const int id = record.getProperty (Ids::id, -1);

    if (id == -1)
        return;

    const juce::ScopedLock sl (libraryLock);
    auto entry = samples.getChildWithProperty (Ids::id, id);

    if (! entry.isValid())
    {
        entry = juce::ValueTree ("sample");
        entry.setProperty (Ids::id, id, nullptr);
        samples.appendChild (entry, nullptr);
    }

    entry.removeAllProperties (nullptr);
    entry.removeAllChildren (nullptr);
    entry.copyPropertiesAndChildrenFrom (record.createCopy(), nullptr);
}

void LibraryManager::requestServerInfo (const juce::String&, const juce::String&, const juce::String&, int)
{
    // The library's own web client answers these; until it exists the entries keep
    // their "checkedServer" mark and are completed from local files only.
}

//==============================================================================
juce::StringArray listPackFolders (const juce::String& pluginName)
{
    return listBelowBothPresetFolders ({ pluginName }, juce::File::findDirectories, "*");
}

juce::StringArray listPresetFiles (const juce::String& pluginName, const juce::String& packName)
{
    return listBelowBothPresetFolders ({ pluginName, packName }, juce::File::findFiles, "*.fx");
}
