// A processor's presets: requests (load by name, step, reload, delete, forget),
// the preset file it writes and the records of the presets it knows.

#include "WebExchange.h"
#include "library/LibraryManager.h"
#include "base/Ids.h"
#include "base/IdentifierText.h"
#include "PlugLoadSave.h"
#include "library/PresetFiles.h"
#include "base/PresetNaming.h"
#include "PresetSearcher.h"
#include "base/ProductConfig.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "base/Notices.h"

namespace
{
/** Makes a processor the calling thread's parent for processors built meanwhile. */
struct ScopedParentPlugin
{
    explicit ScopedParentPlugin (InternalPlugin* p) { InternalPlugin::setCurrentParentPlugin (saved, p); }
    ~ScopedParentPlugin() { InternalPlugin::restoreCurrentParentPlugin (saved); }

    juce::WeakReference<InternalPlugin> saved;
};

/** True for a name that a preset file (XML) can store and read back. */
bool isStorableInXml (const juce::String& name)
{
    if (name.isEmpty())
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (! (juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.'))
            return false;
    }

    return true;
}

/** Metadata may carry keys from web records and host state (spaces and all) that
    XML cannot name; written as they are they would make the whole file unreadable. */
void removeNamesXmlCannotStore (juce::ValueTree tree)
{
    for (int i = tree.getNumProperties(); --i >= 0;)
        if (const auto key = tree.getPropertyName (i); ! isStorableInXml (key.toString()))
            tree.removeProperty (key, nullptr);

    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        if (auto child = tree.getChild (i); isStorableInXml (child.getType().toString()))
            removeNamesXmlCannotStore (child);
        else
            tree.removeChild (i, nullptr);
    }
}
} // namespace

//==============================================================================
void InternalPlugin::loadPreset (const juce::String& requested, bool force)
{
    const ScopedParentPlugin parentBracket (this);
    presetLoadRequested = true;

    const auto name = makeDisplayName (requested);
    const auto file = findPresetFile (getName(), name);

    if (! force && getPresetName() == name)
        return;

    if (isBusy() && loader->isThreadRunning())
        loader->stopThread (6000);

    if (force)
        WebExchange::lastRequestedPresetDownload().clear();

    requestedPresetName = name;

    // The finished download loads it.
    if (api.isDownloading (file.existsAsFile() ? file : webExchange->presetDownloadTarget (name)))
        return;

    if (! file.existsAsFile())
    {
        webExchange->requestPresetDownload (name);
        return;
    }

    auto tree = readPresetFile (file);

    if (! tree.isValid())
        return;

    // A newer version known to the library is fetched; this load goes on with the file at hand.
    if (const auto entry = sharedData->getLibraryManager().findPack (getName(), name);
        entry.hasProperty ("product_version")
        && (double) entry.getProperty ("product_version") > (double) tree.getProperty ("product_version", -1.0))
        webExchange->requestPresetDownload (name);

    mergeMetaFromState (tree);
    updatePresetMeta (tree, false);
    loadSessionTree (tree);

    tree.removeProperty ("state", nullptr);
    updatePresetMeta (tree, false);

    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
    sendChangeMessage();
}

juce::StringArray InternalPlugin::getPresetNames()
{
    return presetCatalogue.getNames();
}

bool InternalPlugin::tryGetPresetNames (juce::StringArray& names, const juce::StringArray& namesToAdd)
{
    return presetCatalogue.tryAddNamesAndCopy (namesToAdd, names);
}

void InternalPlugin::loadNextPreset()
{
    stepPreset (1);
}

void InternalPlugin::loadPreviousPreset()
{
    stepPreset (-1);
}

void InternalPlugin::stepPreset (int direction)
{
    const auto names = getPresetNames();
    const int count = names.size();

    if (count == 0)
        return;

    // From a name not in the list (index -1) the first step is taken from there too.
    auto wrap = [count] (int i) { return ((i % count) + count) % count; };
    const int start = wrap (names.indexOf (getPresetName(), true) + direction);

    for (int k = 0; k < count; ++k)
    {
        const auto& name = names[wrap (start + k * direction)];

        if (findPresetFile (getName(), name).existsAsFile())
        {
            loadPreset (name, false);
            return;
        }
    }
}

void InternalPlugin::reloadCurrentPreset()
{
    const auto name = getPresetName();

    if (name.isEmpty())
        return;

    // The local copy stays until a complete download replaces it: a preset that only
    // exists here, or a download that fails, must not leave the user with nothing.
    const auto display = makeDisplayName (name);
    pendingReloadName = display;
    presetLoadRequested = true;
    requestedPresetName = display;
    WebExchange::lastRequestedPresetDownload().clear();
    webExchange->requestPresetDownload (display);
}

void InternalPlugin::deleteLocalPreset (const juce::String& name)
{
    const auto display = makeDisplayName (name);
    const auto type = makeIdentifierText (name);

    presetCatalogue.removeEntries (type, display);

    if (const auto file = findPresetFile (getName(), display); file.existsAsFile())
        file.deleteFile();

    startPresetSearch();
}

void InternalPlugin::clearPresetInfo()
{
    clearMetaAndState();
    sendChangeMessage();
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
}

void InternalPlugin::loadStateTree (const juce::ValueTree& saved)
{
    if (loader->isThreadRunning())
        loader->stopThread (6000);

    clearMetaAndState();
    mergeMetaFromState (saved);
    loadSessionTree (saved);
}

void InternalPlugin::startPresetSearch()
{
    if (effectsHostMode && presetSearcher != nullptr && ! presetSearcher->isThreadRunning())
        presetSearcher->start (PresetSearcher::rescan, juce::Thread::Priority::normal);
}

juce::File InternalPlugin::findUserPresetFile (const juce::String& name) const
{
    return findUserPresetFileNamed (getName(), name);
}

juce::StringArray InternalPlugin::getPackFolderNames() const { return listPackFolders (getName()); }

juce::StringArray InternalPlugin::getPackPresetFiles (const juce::String& pack) const { return listPresetFiles (getName(), pack); }


//==============================================================================
//==============================================================================

//==============================================================================
juce::Result InternalPlugin::writePresetFile()
{
    // Never waits for a loader job: the caller is usually the message thread.
    const juce::ScopedTryLock sl (loaderLock);

    if (isBusy() || ! sl.isLocked())
        return juce::Result::fail ("The processor is loading; the preset was not written.");

    metaTree.setProperty ("product_name", getName(), nullptr);
    metaTree.setProperty ("product_version", juce::String (getVersionNumber(), 2), nullptr);

    juce::ValueTree preset ("Preset");
    preset.appendChild (metaTree.getOrCreateChildWithName (Ids::asset, nullptr).createCopy(), nullptr);

    for (int i = 0; i < metaTree.getNumProperties(); ++i)
    {
        const auto key = metaTree.getPropertyName (i);

        if (key != Ids::state && ! metaTree.getProperty (key).isVoid())
            preset.setProperty (key, metaTree.getProperty (key), nullptr);
    }

    writeSessionInto (preset);

    auto name = preset.getProperty (Ids::name, juce::String()).toString();

    if (name.isEmpty())
        name = preset.getProperty ("preset_name", juce::String()).toString();

    if (name.isEmpty())
        return juce::Result::fail ("The preset has no name; nothing was written.");

    preset.setProperty ("preset_name", name, nullptr);

    juce::String pack ("User");

    if (sharedData->isDeveloperAccount())
        pack = preset.getProperty ("pack", "Core").toString();

    // Names come from presets, web records and host state: each must stay one
    // component inside the presets folder. The preset keeps its name in its metadata.
    const auto fileStem = makeLegalPathComponent (name);
    const auto packFolder = makeLegalPathComponent (pack);
    const auto processorFolder = makeLegalPathComponent (getName());

    if (fileStem.isEmpty() || packFolder.isEmpty() || processorFolder.isEmpty())
        return juce::Result::fail ("The preset name \"" + name + "\" cannot be used as a file name.");

    const auto presetsRoot = SharedConstants::userPresetsFolder();
    const auto dir = presetsRoot.getChildFile (processorFolder);
    const auto fileName = fileStem + ".fx";
    const auto target = dir.getChildFile (packFolder).getChildFile (fileName);

    if (! SafeFiles::isInside (target, presetsRoot))
        return juce::Result::fail ("The preset would land outside the presets folder.");

    // A preset name is unique per processor across packs: same-named presets elsewhere
    // go, but only once the new file is safely in place.
    juce::Array<juce::File> sameNamed;

    if (dir.getChildFile (fileName).existsAsFile())
        sameNamed.add (dir.getChildFile (fileName));

    SafeFiles::walkFiles (dir, "*.fx", SafeFiles::presetWalkDepth(), [&] (const juce::File& file)
    {
        if (file.getFileName() == fileName && file.getParentDirectory().getFileName() != packFolder && SafeFiles::isInside (file, dir))
            sameNamed.add (file);

        return true;
    });

    removeNamesXmlCannotStore (preset);

    if (sharedData->showDebug)
    {
        const auto dump = SharedConstants::testsFolder().getChildFile ("vt_debug_recursive.txt");

        if (! dump.deleteFile() || ! dump.getParentDirectory().createDirectory().wasOk() || ! dumpTreeAsText (preset, dump, 0))
            juce::Logger::writeToLog ("The preset's debug dump could not be written: " + dump.getFullPathName());
    }

    const auto written = SafeFiles::writeAtomically (target, presetFileText (preset));

    if (written.failed())
        return written;

    for (const auto& file : sameNamed)
        file.deleteFile();

    sessionStateTree = stateTree.createCopy();
    sendChangeMessage();
    return juce::Result::ok();
}

juce::ValueTree InternalPlugin::getOrCreatePresetEntry (const juce::String& presetName)
{
    return presetCatalogue.getOrCreateEntry (presetName, getPresetName());
}

void InternalPlugin::addPresetFromFile (const juce::File& file)
{
    const auto processorDir = SharedConstants::userPresetsFolder().getChildFile (makeLegalPathComponent (getName()));
    presetCatalogue.addFromFile (file, processorDir, getPresetName());
}

void InternalPlugin::updatePresetMeta (const juce::ValueTree& record, bool force)
{
    const juce::ScopedTryLock stl (loaderLock);

    if (! stl.isLocked())
        return;

    if (presetCatalogue.mergeRecord (record, force, getName(), getPresetName()))
        sendChangeMessage();
}
