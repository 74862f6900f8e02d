// A processor's preset requests (load by name, step, reload, delete, forget),
// its web replies and downloads, and the current preset's asset record.

#include "InternalPlugin.h"
#include "Ids.h"
#include "IdentifierText.h"
#include "PlugLoadSave.h"
#include "PresetFiles.h"
#include "PresetNaming.h"
#include "PresetSearcher.h"
#include "ProductConfig.h"
#include "SafeFiles.h"
#include "SharedConstants.h"
#include "ui/foundation/DisplayMessage.h"

namespace
{
/** The preset whose download was asked for last; shared by every processor and
    touched only on the message thread. */
juce::String& lastRequestedDownload()
{
    static juce::String name;
    return name;
}

/** Makes a processor the calling thread's parent for processors built meanwhile. */
struct ScopedParentPlugin
{
    // The destructor hands back what was saved here, so brackets may nest and early returns still
    // restore it.
    explicit ScopedParentPlugin (InternalPlugin* p) { InternalPlugin::setCurrentParentPlugin (saved, p); }
    ~ScopedParentPlugin() { InternalPlugin::restoreCurrentParentPlugin (saved); }

    juce::WeakReference<InternalPlugin> saved;
};

// -1 stands for "no id": a missing, void or empty property gives it. Text is converted, so "12"
// reads as 12, while 0 and non-numeric text come back as 0 and count as a value.
int intProperty (const juce::ValueTree& tree, const juce::Identifier& key)
{
    const auto value = tree.getProperty (key, -1);
    return value.isVoid() || value.toString().isEmpty() ? -1 : (int) value;
}
} // namespace

juce::File localFileForUrl (const juce::URL& url, bool allowFallback)
{
    return API_Adaptor::getCacheFileForUrl (url, allowFallback);
}

//==============================================================================
juce::File InternalPlugin::presetDownloadTarget (const juce::String& displayName)
{
    return API_Adaptor::presetDownloadTarget (displayName, getName(), getOrCreatePresetEntry (displayName).getProperty ("pack").toString());
}

// Loads a local file at once, or asks for a download and leaves. In the second case
// handleDownloadedFile finishes the job by calling back with force set, once a file whose stem
// equals requestedPresetName has arrived.
void InternalPlugin::loadPreset (const juce::String& requested, bool force)
{
    const ScopedParentPlugin parentBracket (this);
    presetLoadRequested = true;

    const auto name = makeDisplayName (requested);
    const auto file = findPresetFile (getName(), name);

    // Compared in display form. Without force, asking for the current preset ends here, before the
    // running loader or the pending request is touched.
    if (! force && getPresetName() == name)
        return;

    // The running load must end before its preset is replaced; this blocks the caller for up to
    // six seconds.
    if (isBusy() && loader->isThreadRunning())
        loader->stopThread (6000);

    // Otherwise requestPresetDownload could take a forced request for the same name as a repeat
    // and start nothing.
    if (force)
        lastRequestedDownload().clear();

    // Set before the exits below, because handleDownloadedFile recognises the awaited preset by
    // this name.
    requestedPresetName = name;

    // The finished download loads it.
    if (api.isDownloading (file.existsAsFile() ? file : presetDownloadTarget (name)))
        return;

    if (! file.existsAsFile())
    {
        requestPresetDownload (name);
        return;
    }

    auto tree = readPresetFile (file);

    // An unreadable file leaves the current preset's metadata and session as they were.
    if (! tree.isValid())
        return;

    // A newer version known to the library is fetched; this load goes on with the file at hand.
    if (const auto entry = sharedData->getLibraryManager().findPack (getName(), name);
        entry.hasProperty ("product_version")
        && (double) entry.getProperty ("product_version") > (double) tree.getProperty ("product_version", -1.0))
        requestPresetDownload (name);

    // The session is loaded from the whole tree. Only then is "state" dropped and the metadata
    // passed on again without it; removing it earlier would give loadSessionTree a tree lacking
    // that property.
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

void InternalPlugin::loadNextPreset()
{
    stepPreset (1);
}

void InternalPlugin::loadPreviousPreset()
{
    stepPreset (-1);
}

// Moves one place in the given direction, 1 or -1, wrapping at both ends and passing over names
// that have no local file, so stepping never starts a download for a missing preset.
void InternalPlugin::stepPreset (int direction)
{
    const auto names = getPresetNames();
    const int count = names.size();

    // Also keeps the modulo in wrap from dividing by zero.
    if (count == 0)
        return;

    // From a name not in the list (index -1) the first step is taken from there too.
    auto wrap = [count] (int i) { return ((i % count) + count) % count; };
    // The name is matched without regard to case. With five names, stepping on from index 4 gives
    // 5, wrapped to 0; stepping back from 0 gives -1, and (-1 + 5) % 5 is 4.
    const int start = wrap (names.indexOf (getPresetName(), true) + direction);

    // Tries each position once at most. Starting from a listed preset, the last try is that preset
    // itself; if no name has a file, nothing is loaded.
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

// Fetches the current preset again and loads it on arrival. Nothing is cleared here:
// handleDownloadedFile does that when the file is there.
void InternalPlugin::reloadCurrentPreset()
{
    const auto name = getPresetName();

    if (name.isEmpty())
        return;

    // The local copy stays until a complete download replaces it: a preset that only
    // exists here, or a download that fails, must not leave the user with nothing.
    const auto display = makeDisplayName (name);
    // Marks the coming download as a reload, which makes handleDownloadedFile clear metadata and
    // state before loading.
    pendingReloadName = display;
    presetLoadRequested = true;
    requestedPresetName = display;
    // Without this, a name that was also the last one asked for would be dropped as a repeat.
    lastRequestedDownload().clear();
    requestPresetDownload (display);
}

void InternalPlugin::deleteLocalPreset (const juce::String& name)
{
    const auto display = makeDisplayName (name);
    const auto type = makeIdentifierText (name);

    presetCatalogue.removeEntries (type, display);

    if (const auto file = findPresetFile (getName(), display); file.existsAsFile())
        file.deleteFile();

    // Comes after the deletion, so that the rescan does not find the file again.
    startPresetSearch();
}

void InternalPlugin::clearPresetInfo()
{
    clearMetaAndState();
    sendChangeMessage();
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
}

// Restores a saved state. The loader is stopped first, then the old metadata and state are cleared
// so that nothing of the previous preset mixes with the saved values.
void InternalPlugin::loadStateTree (const juce::ValueTree& saved)
{
    if (loader->isThreadRunning())
        loader->stopThread (6000);

    clearMetaAndState();
    mergeMetaFromState (saved);
    loadSessionTree (saved);
}

void InternalPlugin::requestPresetUpdate (bool synchronous)
{
    if (! effectsHostMode || ! metaTree.isValid())
        return;

    int presetId = -1;
    juce::String name;

    {
        // Never waits for a running load; the request itself is made without the lock.
        const juce::ScopedTryLock stl (loaderLock);

        if (! stl.isLocked())
            return;

        // Id and name are copied out under the lock, so the request below needs no access to the
        // tree.
        presetId = metaTree.hasProperty (Ids::id) ? (int) metaTree.getProperty (Ids::id) : -1;
        name = metaTree.getProperty (Ids::name, juce::String()).toString();

        if (name.isEmpty())
            name = metaTree.getProperty ("preset_name", juce::String()).toString();
    }

    // The id wins over the name; with neither, no request is made.
    if (presetId != -1)
        api.requestPresetById (presetId, synchronous);
    else if (name.isNotEmpty())
        api.requestPresetByName (getName(), name, synchronous);
}

void InternalPlugin::refreshAsset (bool force)
{
    if (! metaTree.isValid())
        return;

    const int current = getAssetId();

    if (current == -1)
    {
        const int byId = intProperty (metaTree, "asset_id");

        if (metaTree.hasProperty ("asset_id") && byId != 0 && byId != -1)
        {
            // The reply to this very request, not whatever arrived last.
            updateAsset (api.requestClipInfoById (byId, true).tree, force);
        }
        else if (const auto bank = metaTree.getProperty ("SampleBankName", juce::String()).toString(); bank.isNotEmpty())
        {
            // With no id known, the sample is looked up by file name: bank "Kick" asks for
            // "Kick_sample.flac". The asset has no id of its own yet, so updateAsset accepts the
            // record even without force.
            updateAsset (api.requestClipInfoByFile (bank + "_sample.flac", true, {}), force);
        }

        return;
    }

    // The record is refreshed from scratch; its id stays so that the reply still matches it.
    auto asset = metaTree.getOrCreateChildWithName (Ids::asset, nullptr);
    asset.removeAllProperties (nullptr);
    asset.removeAllChildren (nullptr);
    asset.setProperty (Ids::id, current, nullptr);

    const auto reply = api.requestClipInfoById (current, force);

    // updateAsset skips its own id comparison when forced, so the match is made here. Without
    // force the returned reply is ignored, and handleApiReply applies the record when it turns up
    // among the results.
    if (force && intProperty (reply.tree, Ids::id) == current)
        updateAsset (reply.tree, force);
}

void InternalPlugin::startPresetSearch()
{
    // A call made while a scan is running is dropped, not queued.
    if (effectsHostMode && presetSearcher != nullptr && ! presetSearcher->isThreadRunning())
        presetSearcher->start (PresetSearcher::rescan, juce::Thread::Priority::normal);
}

juce::File InternalPlugin::findUserPresetFile (const juce::String& name) const
{
    const auto folderName = makeLegalPathComponent (getName());
    const auto folder = SharedConstants::userPresetsFolder().getChildFile (folderName);

    // An empty folder name would resolve to the presets root and search every processor's files,
    // and an empty name would look for a file called just ".fx".
    if (folderName.isEmpty() || name.isEmpty() || ! folder.isDirectory())
        return {};

    // Names come from saved state: compared as whole names, never used as a pattern.
    const auto wanted = name + ".fx";

    // Searches pack subfolders too and ignores case. If two packs hold the same name, the first
    // one met is returned.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().equalsIgnoreCase (wanted))
            return entry.getFile();

    return {};
}

juce::StringArray InternalPlugin::getPackFolderNames() const { return listPackFolders (getName()); }

juce::StringArray InternalPlugin::getPackPresetFiles (const juce::String& pack) const { return listPresetFiles (getName(), pack); }

juce::var InternalPlugin::getStateProperty (const juce::Identifier& name, const juce::var& defaultValue) const
{
    return stateTree.getProperty (name, defaultValue);
}

//==============================================================================
void InternalPlugin::requestPresetDownload (const juce::String& name)
{
    // A reference, so the changes below reach the name shared by all processors.
    auto& last = lastRequestedDownload();

    if (name == last)
    {
        last.clear();
        return;
    }

    last = name;
    api.downloadPreset (name, getName(), getOrCreatePresetEntry (name).getProperty ("pack").toString());
}

// Sorts the collected web replies by their address and passes each to its handler. A handled reply
// is removed from the store; a return inside the loop leaves it and those not yet visited for a
// later call.
void InternalPlugin::handleApiReply()
{
    if (api.getNumResults() > 9)
        api.purgeOldResults();

    // The loop walks its own list, so removing results from the store does not shift the indices.
    const auto replies = api.getAllResults();
    const auto base = API_Adaptor::getApiBaseUrl();
    const auto endpoint = [&base] (const juce::String& path) { return base + path; };

    for (int i = replies.size(); --i >= 0;)
    {
        const auto reply = replies.getReference (i);
        // Taken without query parameters, so that it can equal an endpoint address exactly.
        const auto url = reply.url.toString (false);
        const auto& response = reply.tree;

        // Failed requests are discarded before any handler or apiResultReceived sees them.
        if (response.hasProperty ("error_message"))
        {
            api.removeResult (reply);
            continue;
        }

        if (base.isNotEmpty() && url == endpoint (ApiPaths::getUserInfo))
        {
            if (response.hasProperty ("email"))
                sharedData->mergeUserData (response);
        }
        else if (base.isNotEmpty() && url == endpoint (ApiPaths::getPack))
        {
            // The name becomes a tree type, so it has to be turned into identifier text first; if
            // nothing is left of it, the pack is not stored.
            const auto packType = makeIdentifierText (response.getProperty (Ids::name).toString());

            if (packType.isNotEmpty())
            {
                auto pack = presetCatalogue.getPacksTree().getOrCreateChildWithName (packType, nullptr);

                // A reply without an id only marks the pack with -1 and keeps its other data; one
                // with an id replaces all properties and children.
                if (intProperty (response, Ids::id) == -1)
                    pack.setProperty (Ids::id, -1, nullptr);
                else
                    pack.copyPropertiesAndChildrenFrom (response, nullptr);
            }

            apiResultReceived (reply);
        }
        else if (base.isNotEmpty() && url == endpoint (ApiPaths::getPreset))
        {
            const auto record = response.getChild (0);

            // Not usable yet: this reply and the older ones wait for the next pass.
            if (! record.isValid() || record.getProperty (Ids::name).toString().isEmpty() || ! record.hasProperty (Ids::id))
                return;

            updatePresetMeta (record, true);
            apiResultReceived (reply);
        }
        else if (base.isNotEmpty() && url == endpoint (ApiPaths::getAudioInfo))
        {
            if (! response.isValid())
                return;

            // A record for an asset that is no longer current is not applied, though the reply
            // still counts as received.
            if (intProperty (response, Ids::id) == getAssetId())
                updateAsset (response, false);

            apiResultReceived (reply);
        }
        else if (base.isNotEmpty() && (url == endpoint ("presets/update/") || url == endpoint (ApiPaths::uploadPreset)))
        {
            if (const auto record = response.getChild (0); record.hasProperty (Ids::id))
            {
                updatePresetMeta (record, true);
                showDisplayWindow ("Preset Saved");
            }
        }
        else if (url.startsWith ("file"))
        {
            handleDownloadedFile (reply);
        }

        api.removeResult (reply);
    }
}

// Files a downloaded preset into its pack folder, then refreshes or loads it if its name is the
// current or the requested one. Other kinds of download go straight to apiResultReceived.
void InternalPlugin::handleDownloadedFile (const ApiResult& reply)
{
    auto file = juce::File::isAbsolutePath (reply.text) ? juce::File (reply.text) : juce::File();
    const auto extension = file.getFileExtension();

    if (file != juce::File() && (extension.equalsIgnoreCase (".fx") || extension.equalsIgnoreCase (".tmp")))
    {
        // Taken before the move, since it serves as the preset's name in the checks below.
        const auto stem = file.getFileNameWithoutExtension();

        if (const auto xml = juce::XmlDocument::parse (file); xml != nullptr)
        {
            const auto pack = makeLegalPathComponent (xml->getStringAttribute ("pack"));
            const auto processor = makeLegalPathComponent (getName());
            const auto presetsRoot = SharedConstants::userPresetsFolder();

            // The pack comes from the file: it names one folder inside the processor's presets.
            if (pack.isNotEmpty() && processor.isNotEmpty())
            {
                const auto folder = presetsRoot.getChildFile (processor).getChildFile (pack);
                // A temporary download gets its final ending here: "Lead.tmp" with pack "Basics"
                // becomes Basics/Lead.fx under the processor's folder.
                const auto target = folder.getChildFile (makeLegalPathComponent (stem + ".fx"));

                // The location is checked before the folder is created. If a condition fails, the
                // file stays where it was downloaded and the variable still points to it.
                if (target != file && SafeFiles::isInside (target, presetsRoot) && folder.createDirectory().wasOk()
                    && file.moveFileTo (target))
                    file = target;
            }
        }

        if (getPresetName() == stem)
        {
            if (const auto found = findPresetFile (getName(), stem); found.existsAsFile())
            {
                addPresetFromFile (found);
                sendChangeMessage();
            }
        }

        if (requestedPresetName == stem)
        {
            requestedPresetName.clear();

            // Filing it into its pack above may have moved it: look it up by name.
            if (file.existsAsFile() || findPresetFile (getName(), stem).existsAsFile())
            {
                // Only now, with a file present, does a reload give up the old metadata and state.
                if (pendingReloadName == stem)
                {
                    pendingReloadName.clear();
                    clearMetaAndState();
                }

                // Forced, because the current preset may already have this name and would
                // otherwise be skipped.
                loadPreset (stem, true);
            }
        }
    }

    apiResultReceived (reply);
}

//==============================================================================
void InternalPlugin::updateAsset (const juce::ValueTree& record, bool force)
{
    const juce::ScopedTryLock stl (loaderLock);

    if (! stl.isLocked() || ! record.isValid())
        return;

    // A ValueTree is a shared reference, so the library gets its own copy. This happens even for
    // records that the checks below turn away from the asset.
    sharedData->getLibraryManager().addOrUpdateSample (record.createCopy());

    if (! record.hasProperty (Ids::id))
        return;

    auto asset = metaTree.getOrCreateChildWithName (Ids::asset, nullptr);
    const int r = intProperty (record, Ids::id);
    const int a = intProperty (asset, Ids::id);

    // Asset 12 ignores record 15 unless forced; an asset without an id takes any record that has
    // one.
    if (r == -1 || ! (force || a == -1 || r == a))
        return;

    asset.copyPropertiesFrom (record, nullptr);

    if (const auto link = getAssetLink(); ! link.isEmpty() && ! localFileForUrl (link, false).existsAsFile())
        api.downloadUrl (link);

    sendChangeMessage();
}

// The asset's own id comes first, then the preset's "asset_id", then "asset_clip". Only -1 moves
// on to the next source, so a stored 0 ends the search.
int InternalPlugin::getAssetId()
{
    const auto asset = metaTree.getOrCreateChildWithName (Ids::asset, nullptr);

    if (const int id = intProperty (asset, Ids::id); id != -1)
        return id;

    if (const int id = intProperty (metaTree, "asset_id"); id != -1)
        return id;

    return intProperty (metaTree, "asset_clip");
}

juce::URL InternalPlugin::getAssetLink()
{
    const auto asset = metaTree.getOrCreateChildWithName (Ids::asset, nullptr);
    juce::String link;

    // Tried in order of preference; the first non-empty link is used.
    for (auto* key : { "download_link", "audio_link", "preview_link" })
    {
        link = asset.getProperty (key, juce::String()).toString();

        if (link.isNotEmpty())
            break;
    }

    link = link.replace ("/API/Media/5462/", "/API/Media/1/");

    // Links into the outside marketplace go stale: refresh the record, without waiting.
    if (const auto host = ProductConfig::get (ProductConfig::Keys::sampleMarketplaceHost); host.isNotEmpty() && link.contains (host))
    {
        // The callback runs later on the message thread, when the processor may be gone; the weak
        // reference then yields null and nothing happens.
        juce::WeakReference<InternalPlugin> weakThis (this);
        juce::MessageManager::callAsync ([weakThis]
        {
            if (auto* p = weakThis.get())
                p->refreshAsset (false);
        });
    }

    return link.isNotEmpty() ? juce::URL (link) : juce::URL();
}

juce::File InternalPlugin::getAssetFile()
{
    const auto link = getAssetLink();
    return link.isEmpty() ? juce::File() : localFileForUrl (link, false);
}

juce::ValueTree InternalPlugin::buildPacksTree()
{
    auto& library = sharedData->getLibraryManager();

    // Makes sure the library has a pack with a "presets" child for each catalogue entry. The tree
    // returned below is the catalogue's, not the library's.
    for (const auto& entry : presetCatalogue.getPresetsTree())
        library.getOrCreatePack (getName(), entry.getProperty ("pack").toString()).getOrCreateChildWithName ("presets", nullptr);

    return presetCatalogue.getPacksTree();
}

void InternalPlugin::startUsageSessionOnce()
{
    if (! effectsHostMode || usageSessionStarted)
        return;

    // Set before the call, so a further call on this processor stops at the check above.
    usageSessionStarted = true;
    api.startUsageSession (getName(), getVersionNumber());
}
