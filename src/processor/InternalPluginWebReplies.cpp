// A processor's exchanges with the web service: preset and asset requests, the
// replies and finished downloads, and the current preset's asset record.

#include "WebExchange.h"
#include "library/LibraryManager.h"
#include "base/Ids.h"
#include "base/IdentifierText.h"
#include "PlugLoadSave.h"
#include "library/PresetFiles.h"
#include "base/CheckedXml.h"
#include "base/PresetNaming.h"
#include "PresetSearcher.h"
#include "base/ProductConfig.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "base/Notices.h"

namespace
{
// Reads an id with -1 standing for "none": an invalid tree, a missing key, a void value and empty
// text all give -1, while the text "42" gives 42.
int intProperty (const juce::ValueTree& tree, const juce::Identifier& key)
{
    const auto value = tree.getProperty (key, -1);
    // Empty text is caught before the cast, which would turn it into 0 and let it pass for an id.
    return value.isVoid() || value.toString().isEmpty() ? -1 : (int) value;
}
} // namespace

// The static local makes this one name for the whole process, not one per processor. It is handed
// out by reference so that requestPresetDownload() can compare, clear and replace it in place.
juce::String& InternalPlugin::WebExchange::lastRequestedPresetDownload()
{
    static juce::String name;
    return name;
}

juce::File InternalPlugin::WebExchange::presetDownloadTarget (const juce::String& displayName)
{
    // Declared outside the block so that the tree lock is let go before the path is worked out.
    juce::String pack;

    {
        // The records may be the library's list, which the preset search edits.
        const juce::ScopedLock sl (owner.presetCatalogue.getTreeLock());
        pack = owner.getOrCreatePresetEntry (displayName).getProperty ("pack").toString();
    }

    return API_Adaptor::presetDownloadTarget (displayName, owner.getName(), pack);
}

// The request carries copies of the id and name, so sending it reads nothing from the metadata
// tree.
void InternalPlugin::WebExchange::requestPresetUpdate (bool synchronous)
{
    sendPresetUpdate (preparePresetUpdate(), synchronous);
}

PresetUpdateRequest InternalPlugin::WebExchange::preparePresetUpdate()
{
    PresetUpdateRequest request;

    if (! owner.effectsHostMode || ! owner.metaTree.isValid())
        return request;

    // Never waits for a running load; the request itself is made without the lock.
    const juce::ScopedTryLock stl (owner.loaderLock);

    // A busy lock means a load may be replacing the metadata, so this update is skipped, not
    // queued.
    if (! stl.isLocked())
        return request;

    request.presetId = owner.metaTree.hasProperty (Ids::id) ? (int) owner.metaTree.getProperty (Ids::id) : -1;
    request.name = owner.metaTree.getProperty (Ids::name, juce::String()).toString();

    // The name can stand under either key: "name" wins, and "preset_name" is read only when that
    // is absent or empty.
    if (request.name.isEmpty())
        request.name = owner.metaTree.getProperty ("preset_name", juce::String()).toString();

    return request;
}

// The id goes before the name: id 42 with the name "Pad" asks by id alone, id -1 with "Pad" asks
// by name within this processor's presets, and id -1 without a name sends nothing.
void InternalPlugin::WebExchange::sendPresetUpdate (const PresetUpdateRequest& request, bool synchronous)
{
    if (request.presetId != -1)
        owner.api.requestPresetById (request.presetId, synchronous);
    else if (request.name.isNotEmpty())
        owner.api.requestPresetByName (owner.getName(), request.name, synchronous);
}

// Runs in three steps: prepare decides what to ask for and empties a record whose id is known,
// fetch makes the request, and apply merges the answer. Only the first and last touch the metadata
// tree, so the request stands apart from the edits.
void InternalPlugin::WebExchange::refreshAsset (bool force)
{
    const auto refresh = prepareAssetRefresh();

    if (refresh.kind != AssetRefresh::none)
        applyAssetRecord (refresh, fetchAssetRecord (refresh, force), force);
}

AssetRefresh InternalPlugin::WebExchange::prepareAssetRefresh()
{
    AssetRefresh refresh;

    if (! owner.metaTree.isValid())
        return refresh;

    // Must be read before the asset child is emptied below, since the id may come from that child.
    const int current = getAssetId();

    if (current == -1)
    {
        const int byId = intProperty (owner.metaTree, "asset_id");

        if (owner.metaTree.hasProperty ("asset_id") && byId != 0 && byId != -1)
        {
            refresh.kind = AssetRefresh::byAssetId;
            refresh.id = byId;
        }
        else if (const auto bank = owner.metaTree.getProperty ("SampleBankName", juce::String()).toString(); bank.isNotEmpty())
        {
            // With no id to go by, the file name is built from the bank: "Drums" asks for
            // "Drums_sample.flac".
            refresh.kind = AssetRefresh::byBankFile;
            refresh.file = bank + "_sample.flac";
        }

        return refresh;
    }

    // The record is refreshed from scratch; its id stays so that the reply still matches it.
    auto asset = owner.metaTree.getOrCreateChildWithName (Ids::asset, nullptr);
    asset.removeAllProperties (nullptr);
    asset.removeAllChildren (nullptr);
    // The id may have come from the metadata and not from this child. With "asset_id" 42 and no
    // asset child before, the child now exists and holds just id 42.
    asset.setProperty (Ids::id, current, nullptr);

    refresh.kind = AssetRefresh::byCurrentId;
    refresh.id = current;
    return refresh;
}

juce::ValueTree InternalPlugin::WebExchange::fetchAssetRecord (const AssetRefresh& refresh, bool force)
{
    switch (refresh.kind)
    {
        // The reply to this very request, not whatever arrived last.
        case AssetRefresh::byAssetId:   return owner.api.requestClipInfoById (refresh.id, true).tree;
        case AssetRefresh::byBankFile:  return owner.api.requestClipInfoByFile (refresh.file, true, {});
        // Unforced, the reply arrives through the reply handler.
        case AssetRefresh::byCurrentId: return owner.api.requestClipInfoById (refresh.id, force).tree;
        case AssetRefresh::none:        break;
    }

    return {};
}

void InternalPlugin::WebExchange::applyAssetRecord (const AssetRefresh& refresh, const juce::ValueTree& record, bool force)
{
    if (refresh.kind == AssetRefresh::byCurrentId)
    {
        // An unforced request leaves its answer to the reply handler, so nothing is applied here.
        // A forced one must match: if 42 was asked for, a record with id 7, or an invalid one
        // (-1), is dropped.
        if (force && intProperty (record, Ids::id) == refresh.id)
            updateAsset (record, force);
    }
    else if (refresh.kind != AssetRefresh::none)
    {
        updateAsset (record, force);
    }
}

// Asking for the same name twice in a row sends one request: the repeat only clears the remembered
// name, so a third call sends again. "A", "B", "A" sends three. While nothing is remembered, an
// empty name counts as a repeat and sends nothing.
void InternalPlugin::WebExchange::requestPresetDownload (const juce::String& name)
{
    auto& last = lastRequestedPresetDownload();

    if (name == last)
    {
        last.clear();
        return;
    }

    last = name;
    juce::String pack;

    {
        // Held for the lookup only, so the download is not started under the tree lock.
        const juce::ScopedLock sl (owner.presetCatalogue.getTreeLock());
        pack = owner.getOrCreatePresetEntry (name).getProperty ("pack").toString();
    }

    owner.api.downloadPreset (name, owner.getName(), pack);
}

// Sorts the replies of this processor's own client by their URL and removes each one it has been
// through, so that no reply is acted on twice.
void InternalPlugin::WebExchange::handleApiReply()
{
    if (owner.api.getNumResults() > 9)
        owner.api.purgeOldResults();

    // A local copy: removing results from the client inside the loop does not shift the indices
    // being walked.
    const auto replies = owner.api.getAllResults();
    const auto base = API_Adaptor::getApiBaseUrl();
    const auto endpoint = [&base] (const juce::String& path) { return base + path; };

    for (int i = replies.size(); --i >= 0;)
    {
        const auto reply = replies.getReference (i);
        // Without the query parameters, so that a request with "?id=42" on its end still equals
        // its plain endpoint.
        const auto url = reply.url.toString (false);
        const auto& response = reply.tree;

        if (response.hasProperty ("error_message"))
        {
            // Removed here because continue skips the removal at the end of the loop. A failed
            // reply is not passed on to apiResultReceived().
            owner.api.removeResult (reply);
            continue;
        }

        // Without a base URL an endpoint would be a bare path, so the service branches are
        // switched off then. Finished downloads need no base and are still handled.
        if (base.isNotEmpty() && url == endpoint (ApiPaths::getUserInfo))
        {
            // A late reply for an account that has signed out meanwhile must not sign it back in.
            const auto email = response.getProperty ("email", juce::String()).toString();

            const auto signedIn = owner.sharedData->getUserEmail();

            // The signed-out address is ruled out by itself: a reply that carried this same
            // address would otherwise pass the comparison. Case does not count, and a reply
            // without an email is ignored.
            if (email.isNotEmpty() && signedIn != ProductConfig::get (ProductConfig::Keys::signedOutEmail)
                && email.equalsIgnoreCase (signedIn))
                owner.sharedData->mergeUserData (response);
        }
        else if (base.isNotEmpty() && url == endpoint (ApiPaths::getPack))
        {
            applyPackReply (reply);
        }
        else if (base.isNotEmpty() && url == endpoint (ApiPaths::getPreset))
        {
            const auto record = response.getChild (0);

            // An unusable record is dropped; the older replies (a download the user waits for) still get handled.
            if (record.isValid() && record.getProperty (Ids::name).toString().isNotEmpty() && record.hasProperty (Ids::id))
            {
                owner.updatePresetMeta (record, true);
                owner.apiResultReceived (reply);
            }
        }
        else if (base.isNotEmpty() && url == endpoint (ApiPaths::getAudioInfo))
        {
            applyAudioInfoReply (reply);
        }
        else if (base.isNotEmpty() && (url == endpoint ("presets/update/") || url == endpoint (ApiPaths::uploadPreset)))
        {
            // An empty reply gives an invalid child, which has no id, so a save answered without a
            // record changes nothing and shows no message.
            if (const auto record = response.getChild (0); record.hasProperty (Ids::id))
            {
                owner.updatePresetMeta (record, true);
                showDisplayWindow ("Preset Saved");
            }
        }
        else if (url.startsWith ("file"))
        {
            // A finished download arrives as a reply too, with the path of the file on disk as its
            // text.
            handleDownloadedFile (reply);
        }

        owner.api.removeResult (reply);
    }
}

// Takes pack and audio replies from the shared library's client. Since they stay there for others,
// each is remembered by a key and passed over on later calls.
void InternalPlugin::WebExchange::handleLibraryReplies()
{
    auto& libraryApi = owner.sharedData->getLibraryManager().getApi();
    const auto replies = libraryApi.getAllResults();
    const auto base = API_Adaptor::getApiBaseUrl();
    juce::StringArray seen;

    // Leaving here keeps handledLibraryReplies as it was, so replies applied earlier are not
    // applied again once there is a base URL.
    if (base.isEmpty())
        return;

    // Nothing is removed here: the library and the browser read the same client.
    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);
        const auto url = reply.url.toString (false);

        if (url != base + ApiPaths::getPack && url != base + ApiPaths::getAudioInfo)
            continue;

        // The full URL keeps requests for different ids apart, and the time lets a newer answer to
        // the same request be handled again.
        const auto key = reply.url.toString (true) + "@" + juce::String (reply.time);
        // Added before the checks below, so that a reply already handled stays remembered. Added
        // after them, it would be missing from the list after the second call and be applied again
        // on the third.
        seen.add (key);

        if (handledLibraryReplies.contains (key) || reply.tree.hasProperty ("error_message"))
            continue;

        // The library asks about every plug-in's packs; another plug-in's pack is not ours.
        if (url == base + ApiPaths::getPack)
        {
            // A reply that names no plug-in is accepted as well; only a different name turns it
            // away.
            if (const auto plugin = reply.tree.getProperty ("plugin").toString(); plugin.isEmpty() || plugin == owner.getName())
                applyPackReply (reply);
        }
        else
            applyAudioInfoReply (reply);
    }

    // Only replies still cached need remembering.
    handledLibraryReplies = seen;
}

void InternalPlugin::WebExchange::applyPackReply (const ApiResult& reply)
{
    const auto& response = reply.tree;
    const auto packType = makeIdentifierText (response.getProperty (Ids::name).toString());

    if (packType.isNotEmpty())
    {
        // Packs are keyed by child type, so a second reply of the same name updates the same node.
        auto pack = owner.presetCatalogue.getPacksTree().getOrCreateChildWithName (packType, nullptr);

        // A reply without an id only marks the pack with -1 and leaves its other data alone. One
        // with an id replaces all the node's properties and children.
        if (intProperty (response, Ids::id) == -1)
            pack.setProperty (Ids::id, -1, nullptr);
        else
            pack.copyPropertiesAndChildrenFrom (response, nullptr);
    }

    owner.apiResultReceived (reply);
}

void InternalPlugin::WebExchange::applyAudioInfoReply (const ApiResult& reply)
{
    if (! reply.tree.isValid())
        return;

    // When neither the reply nor the preset has an id, both sides are -1 and match. updateAsset()
    // then gives the record to the library but leaves the preset's asset alone.
    if (intProperty (reply.tree, Ids::id) == getAssetId())
        updateAsset (reply.tree, false);

    owner.apiResultReceived (reply);
}

// Checks that the file is a preset of this processor, files it under its pack, updates the current
// preset's record if the name matches, and loads it if a load was waiting for it. Every path ends
// by reporting the reply.
void InternalPlugin::WebExchange::handleDownloadedFile (const ApiResult& reply)
{
    // juce::File expects an absolute path, so other text becomes an empty file, which the test
    // below passes over.
    auto file = juce::File::isAbsolutePath (reply.text) ? juce::File (reply.text) : juce::File();
    const auto extension = file.getFileExtension();

    if (file != juce::File() && (extension.equalsIgnoreCase (".fx") || extension.equalsIgnoreCase (".tmp")))
    {
        const auto stem = file.getFileNameWithoutExtension();
        const auto xml = CheckedXml::parse (file, maxPresetFileBytes);

        // Only this processor's presets are filed and loaded; anything else stays where it landed.
        if (xml == nullptr || xml->getStringAttribute ("product_name") != owner.getName())
        {
            juce::Logger::writeToLog ("Downloaded file is no preset of " + owner.getName() + ", not filed: " + file.getFullPathName());

            // The load that waited for this name is given up, as the file that came cannot serve
            // it.
            if (owner.requestedPresetName == stem)
                owner.requestedPresetName.clear();

            owner.apiResultReceived (reply);
            return;
        }

        {
            const auto pack = makeLegalPathComponent (xml->getStringAttribute ("pack"));
            const auto processor = makeLegalPathComponent (owner.getName());
            const auto presetsRoot = SharedConstants::userPresetsFolder();

            // The pack comes from the file: it names one folder inside the processor's presets.
            if (pack.isNotEmpty() && processor.isNotEmpty())
            {
                const auto folder = presetsRoot.getChildFile (processor).getChildFile (pack);
                // For plain names, processor "Foo", pack "Bass" and stem "Deep" give
                // Foo/Bass/Deep.fx under the presets folder. A ".tmp" download gets its ".fx"
                // ending here.
                const auto target = folder.getChildFile (makeLegalPathComponent (stem + ".fx"));

                // The location is tested before the folder is created, so a target outside the
                // presets root leaves nothing behind. If any step fails, file still names the
                // place where the download landed and the steps below go on with that.
                if (target != file && SafeFiles::isInside (target, presetsRoot) && folder.createDirectory().wasOk()
                    && file.moveFileTo (target))
                    file = target;
            }
        }

        if (owner.getPresetName() == stem)
        {
            // The name search decides which file is read, and it need not be the one just
            // downloaded.
            if (const auto found = findPresetFile (owner.getName(), stem); found.existsAsFile())
            {
                owner.addPresetFromFile (found);
                owner.sendChangeMessage();
            }
        }

        if (owner.requestedPresetName == stem)
        {
            // Cleared before the load, because loadPreset() records the name it is asked for and
            // clearing afterwards would erase that.
            owner.requestedPresetName.clear();

            // Filing it into its pack above may have moved it: look it up by name.
            if (file.existsAsFile() || findPresetFile (owner.getName(), stem).existsAsFile())
            {
                // A reload drops the current metadata and state only here, with a file at hand, so
                // a download that never arrives leaves them as they were.
                if (owner.pendingReloadName == stem)
                {
                    owner.pendingReloadName.clear();
                    owner.clearMetaAndState();
                }

                owner.loadPreset (stem, true);
            }
        }
    }

    owner.apiResultReceived (reply);
}

// Gives the record to the library and, if it belongs to the current preset, makes it the preset's
// asset and fetches the audio when it is not on disk yet. While a load holds the lock the whole
// record is dropped, the library's part included.
void InternalPlugin::WebExchange::updateAsset (const juce::ValueTree& record, bool force)
{
    const juce::ScopedTryLock stl (owner.loaderLock);

    if (! stl.isLocked() || ! record.isValid())
        return;

    // A ValueTree is a reference to shared data, so the library gets a copy of its own. This comes
    // before the id checks: the library also takes records that are not this preset's asset.
    owner.sharedData->getLibraryManager().addOrUpdateSample (record.createCopy());

    if (! record.hasProperty (Ids::id))
        return;

    auto asset = owner.metaTree.getOrCreateChildWithName (Ids::asset, nullptr);
    const int r = intProperty (record, Ids::id);
    const int a = intProperty (asset, Ids::id);

    // A record with id 7 is accepted if the asset has no id or has 7. If the asset has 42, it
    // takes force to replace it.
    if (r == -1 || ! (force || a == -1 || r == a))
        return;

    // Properties the new record lacks are removed from the asset, so no old link outlives its
    // record. Children stay.
    asset.copyPropertiesFrom (record, nullptr);

    // Must follow the copy, so that the link is the new record's.
    if (const auto link = getAssetLink(); ! link.isEmpty() && ! localFileForUrl (link, false).existsAsFile())
        owner.api.downloadUrl (link);

    owner.sendChangeMessage();
}

// The first source with an id wins: the asset child, then "asset_id", then "asset_clip". With no
// id in the child, 42 in the second and 7 in the third, the result is 42. The call adds an empty
// asset child if there was none.
int InternalPlugin::WebExchange::getAssetId()
{
    const auto asset = owner.metaTree.getOrCreateChildWithName (Ids::asset, nullptr);

    if (const int id = intProperty (asset, Ids::id); id != -1)
        return id;

    if (const int id = intProperty (owner.metaTree, "asset_id"); id != -1)
        return id;

    return intProperty (owner.metaTree, "asset_clip");
}

// Returns the first link that is not empty, in the order of the keys, or an empty URL. Calling it
// can have an effect: a marketplace link queues a refresh of the record.
juce::URL InternalPlugin::WebExchange::getAssetLink()
{
    const auto asset = owner.metaTree.getOrCreateChildWithName (Ids::asset, nullptr);
    juce::String link;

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
        // The processor may be deleted before the message runs, so the callback holds it weakly.
        // Posting it also matters to updateAsset(), which calls this method in the middle of its
        // work: a refresh run at once would empty the record it has just filled.
        juce::WeakReference<InternalPlugin> weakOwner (&owner);
        juce::MessageManager::callAsync ([weakOwner]
        {
            if (auto* p = weakOwner.get())
                p->getWebExchange().refreshAsset (false);
        });
    }

    return link.isNotEmpty() ? juce::URL (link) : juce::URL();
}

// The file returned is where the audio belongs and need not exist; without a link it is an empty
// file.
juce::File InternalPlugin::WebExchange::getAssetFile()
{
    const auto link = getAssetLink();
    return link.isEmpty() ? juce::File() : localFileForUrl (link, false);
}

juce::ValueTree InternalPlugin::WebExchange::buildPacksTree()
{
    auto& library = owner.sharedData->getLibraryManager();
    // Keeps the list from changing during the walk. It is released on return, so it does not cover
    // what the caller does with the result.
    const juce::ScopedLock sl (owner.presetCatalogue.getTreeLock());

    for (const auto& entry : owner.presetCatalogue.getPresetsTree())
        library.getOrCreatePack (owner.getName(), entry.getProperty ("pack").toString()).getOrCreateChildWithName ("presets", nullptr);

    return owner.presetCatalogue.getPacksTree();
}

// Outside effects-host mode the flag stays unset, so a later call can still start the session.
void InternalPlugin::WebExchange::startUsageSessionOnce()
{
    if (! owner.effectsHostMode || usageSessionStarted)
        return;

    // Set whatever becomes of the request, so the next call does not repeat a failed start.
    usageSessionStarted = true;
    owner.api.startUsageSession (owner.getName(), owner.getVersionNumber());
}

// updateAsset() and getAssetFile() both map links through here without the fallback, so the file
// one checks for is the file the other returns.
juce::File localFileForUrl (const juce::URL& url, bool allowFallback)
{
    // No rule swaps a preview ("_p.mp3") for a full-quality file: the mapping turns every
    // "_" into a space first, so such a name never comes out of it.
    return API_Adaptor::getCacheFileForUrl (url, allowFallback);
}
