/*
 * Turns searches, lookups, downloads and uploads of presets, packs and clips into endpoint URLs
 * with parameters, then posts them directly or queues them for the worker. The search methods
 * store their query in the shared last query, which nextPage advances and feeds back through
 * runSearch. Clip downloads take two steps: a blocking lookup yields a link, and that link is then
 * downloaded. Preset downloads first work out a target inside the user's presets folder and stop
 * if there is none. Optional parameters are mostly left out when empty, and -1 stands for no id.
 */
#include "API_Adaptor.h"

#include "OnlineSupport.h"
#include "base/PresetNaming.h"
#include "base/ProductConfig.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"

namespace
{
juce::URL withArtist (const juce::URL& url, const SearchQuery& q)
{
    // The id wins over the name when both are set, and both travel under the same parameter name.
    if (q.artistId != -1)
        return url.withParameter ("artist", juce::String (q.artistId));

    if (q.artist.isNotEmpty())
        return url.withParameter ("artist", q.artist);

    return url;
}

juce::URL withIfNotEmpty (const juce::URL& url, const juce::String& name, const juce::String& value)
{
    return value.isNotEmpty() ? url.withParameter (name, value) : url;
}

/** The fields both clip searches end with. */
juce::URL withClipFilters (const juce::URL& url, const SearchQuery& q, const juce::String& email)
{
    auto result = withArtist (url, q);
    result = withIfNotEmpty (result, "type", q.type);
    result = withIfNotEmpty (result, "genre", q.genre);
    return withIfNotEmpty (result, "email", email);
}

/** Adds the user's address unless it is empty or the signed-out placeholder. */
juce::URL withSignedInEmail (const juce::URL& url, const juce::String& email)
{
    if (email.isNotEmpty() && email != ProductConfig::get (ProductConfig::Keys::signedOutEmail))
        return url.withParameter ("user_email", email);

    return url;
}

// Prefers the full download to the preview. Presence decides, not content: an empty
// "download_link" gives an empty link even if a "preview_link" exists, and the callers treat an
// empty link as nothing to download.
juce::String downloadLinkOf (const juce::ValueTree& reply)
{
    if (reply.hasProperty ("download_link"))
        return reply["download_link"].toString();

    if (reply.hasProperty ("preview_link"))
        return reply["preview_link"].toString();

    return {};
}
} // namespace

//==============================================================================
void API_Adaptor::searchAudio (const SearchQuery& q)
{
    lastQuery.set (q);

    auto url = endpointUrl (ApiPaths::searchAudio).withParameter ("search", q.search);

    // A pack id takes precedence; the pack name is sent just when there is no id.
    if (q.packId != -1)
        url = url.withParameter ("pack_id", juce::String (q.packId));
    else
        url = withIfNotEmpty (url, "pack_name", q.packName);

    // The page is sent once a page count is known, so a query with pageCount 0 leaves the choice
    // of page to the server.
    if (q.pageCount > 0)
        url = url.withParameter ("page", juce::String (q.page));

    // Tempo limits below these thresholds count as not set: a bpmLow of 79 is left out and 80 is
    // sent, while bpmHigh needs at least 85.
    if (q.bpmLow >= 80.0f)
        url = url.withParameter ("bpm_low", juce::String (q.bpmLow));

    if (q.bpmHigh >= 85.0f)
        url = url.withParameter ("bpm_high", juce::String (q.bpmHigh));

    addToQueue (withClipFilters (url, q, userEmail()), ApiRequest::postRequest, {});
}

void API_Adaptor::searchClipPacks (const SearchQuery& q)
{
    lastQuery.set (q);

    auto url = endpointUrl (ApiPaths::searchClipPacks)
                   .withParameter ("search", q.search)
                   .withParameter ("searchPlatform", OnlineSupport::applicationName());

    if (q.pageCount > 0)
        url = url.withParameter ("page", juce::String (q.page));

    // Here 0 is the mark for no limit, unlike the thresholds in searchAudio. A bpmLow of 70 is
    // sent by this search and left out by that one, even when runSearch passes both the same
    // query.
    if (q.bpmLow != 0.0f)
        url = url.withParameter ("bpm_low", juce::String (q.bpmLow));

    if (q.bpmHigh != 0.0f)
        url = url.withParameter ("bpm_high", juce::String (q.bpmHigh));

    addToQueue (withClipFilters (url, q, userEmail()), ApiRequest::postRequest, {});
}

void API_Adaptor::searchPresets (const SearchQuery& q)
{
    lastQuery.set (q);

    // Product, address and page are sent unconditionally, unlike in the clip searches, so the
    // query's page must be valid even for a first search.
    auto url = endpointUrl (ApiPaths::getPresets)
                   .withParameter ("product_name", q.productName)
                   .withParameter ("user_email", userEmail())
                   .withParameter ("page", juce::String (q.page));

    if (q.packId != -1)
        url = url.withParameter ("pack_id", juce::String (q.packId));

    url = withIfNotEmpty (url, "search", q.search);

    addToQueue (url, ApiRequest::postRequest, {});
}

void API_Adaptor::searchPresetPacks (const SearchQuery& q)
{
    lastQuery.set (q);

    auto url = endpointUrl (ApiPaths::searchPresetPacks)
                   .withParameter ("search", q.search)
                   .withParameter ("product_name", q.productName)
                   .withParameter ("page", juce::String (q.page));

    url = withIfNotEmpty (url, "email", userEmail());

    addToQueue (url, ApiRequest::postRequest, {});
}

void API_Adaptor::requestPackClips (int packId, int page)
{
    // Rewrites part of the shared query so that nextPage continues within this pack; fields not
    // named here, such as genre and artist, keep their values. Page 0 of 1 lets nextPage advance
    // once, as 0 < 1, and then stop at 1 < 1 unless a larger pageCount has been stored meanwhile.
    // The page argument affects just the request below.
    lastQuery.update ([packId] (SearchQuery& q)
    {
        q.packId = packId;
        q.page = 0;
        q.pageCount = 1;
        q.kind = 0;
        q.search = {};
    });

    // This is the same endpoint as searchAudio, and findResultForUrl ignores parameters, so a
    // lookup by endpoint returns whichever of the two replies is newest.
    auto url = endpointUrl (ApiPaths::searchAudio)
                   .withParameter ("pack", juce::String (packId))
                   .withParameter ("search", {})
                   .withParameter ("searchPlatform", OnlineSupport::applicationName())
                   .withParameter ("page", juce::String (page));

    url = withIfNotEmpty (url, "email", userEmail());

    addToQueue (url, ApiRequest::postRequest, {});
}

void API_Adaptor::requestPackPresets (int packId)
{
    lastQuery.update ([packId] (SearchQuery& q)
    {
        q.packId = packId;
        q.page = 0;
        q.pageCount = 1;
        // Kind 2 makes a following runSearch query presets and preset packs instead of clips.
        q.kind = 2;
        q.search = {};
    });

    auto url = endpointUrl (ApiPaths::getPresets)
                   .withParameter ("pack_id", juce::String (packId))
                   .withParameter ("search", {})
                   .withParameter ("page", "1");

    url = withIfNotEmpty (url, "user_email", userEmail());

    addToQueue (url, ApiRequest::postRequest, {});
}

void API_Adaptor::runSearch (const SearchQuery& q, bool clearFirst)
{
    // Clearing has to come before the searches are queued, as it also drops waiting requests and
    // would take the new ones with it.
    if (clearFirst)
        clearRequests();

    // Stored here as well as in the search methods, so that a kind outside 0 to 3 is still
    // remembered although it queues nothing.
    lastQuery.set (q);
    const auto query = q;

    // Kinds 0 and 2 queue two requests, items and packs, whose replies arrive as separate results
    // under different endpoints. Kinds 1 and 3 ask for the packs alone.
    switch (query.kind)
    {
        case 0:
            searchAudio (query);
            searchClipPacks (query);
            break;
        case 1:
            searchClipPacks (query);
            break;
        case 2:
            searchPresets (query);
            searchPresetPacks (query);
            break;
        case 3:
            searchPresetPacks (query);
            break;
        default:
            break;
    }
}

// Moves the shared query one page on and repeats its search. With page 2 of 3 it requests page 3;
// the next call finds 3 < 3 false and does nothing. Nothing is cleared first, so replies and
// waiting requests of earlier pages survive.
void API_Adaptor::nextPage()
{
    bool advanced = false;
    // The test and the increment share one update call, and the search runs on the query that call
    // returns, not on a second read that another user of this client could have changed in
    // between.
    const auto query = lastQuery.update ([&advanced] (SearchQuery& q)
    {
        advanced = q.page < q.pageCount;

        if (advanced)
            ++q.page;
    });

    if (advanced)
        runSearch (query, false);
}

//==============================================================================
ApiResult API_Adaptor::requestPresetById (int presetId, bool synchronous)
{
    const auto url = endpointUrl (ApiPaths::getPreset).withParameter ("preset_id", juce::String (presetId));
    // The signed-out placeholder address is filtered out here, so a signed-out user's request
    // carries no address at all.
    return request (withSignedInEmail (url, userEmail()), synchronous);
}

ApiResult API_Adaptor::requestPresetByName (const juce::String& productName, const juce::String& presetName, bool synchronous)
{
    const auto url = endpointUrl (ApiPaths::getPreset)
                         .withParameter ("preset_name", presetName)
                         .withParameter ("product_name", productName);

    return request (withSignedInEmail (url, userEmail()), synchronous);
}

void API_Adaptor::requestPackById (int packId)
{
    addToQueue (endpointUrl (ApiPaths::getPack).withParameter ("id", juce::String (packId)), ApiRequest::postRequest, {});
}

void API_Adaptor::requestPackByName (const juce::String& productName, const juce::String& packName)
{
    addToQueue (endpointUrl (ApiPaths::getPack)
                    .withParameter ("product_name", productName)
                    .withParameter ("pack_name", packName),
                ApiRequest::postRequest,
                {});
}

void API_Adaptor::requestPackInfoById (int packId)
{
    addToQueue (endpointUrl (ApiPaths::getPackInfo).withParameter ("id", juce::String (packId)), ApiRequest::postRequest, {});
}

void API_Adaptor::requestPackInfoByName (const juce::String& name)
{
    addToQueue (endpointUrl (ApiPaths::getPackInfo).withParameter ("name", name), ApiRequest::postRequest, {});
}

// The synchronous form returns the cached result itself and sends no change message from here; the
// queued form returns an empty result and the reply is announced later.
ApiResult API_Adaptor::requestClipInfoById (int clipId, bool synchronous)
{
    if (clipId <= 0)
        return {};

    auto url = endpointUrl (ApiPaths::getAudioInfo).withParameter ("id", juce::String (clipId));
    url = withIfNotEmpty (url, "email", userEmail());

    if (synchronous)
    {
        const auto reply = postNow (url, clipInfoTimeoutMs);
        return storeResult (url, reply.text, reply.status);
    }

    addToQueue (url, ApiRequest::postRequest, {});
    return {};
}

juce::ValueTree API_Adaptor::requestClipInfoByFile (const juce::String& fileName, bool synchronous, const juce::String& pack)
{
    if (fileName.isEmpty())
        return {};

    auto url = withIfNotEmpty (endpointUrl (ApiPaths::getAudioInfo), "pack", pack);

    if (userHasEmail())
        url = url.withParameter ("email", userEmail());

    // Characters outside this set are removed, not replaced: "Kick (1).wav" is sent as "Kick
    // 1.wav". Names that differ just in removed characters therefore ask for the same clip.
    url = url.withParameter ("filename",
                             fileName.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_:/=+- ."));

    if (synchronous)
    {
        const auto reply = postNow (url, clipInfoTimeoutMs);
        // Stored before the change message goes out, so a listener that reacts to it finds the
        // result in the cache.
        const auto stored = storeResult (url, reply.text, reply.status);
        sendChangeMessage();
        return stored.tree;
    }

    addToQueue (url, ApiRequest::postRequest, {});
    return {};
}

// Blocks up to 10000 ms for the lookup, then starts the download. A failed lookup gives an empty
// tree, hence an empty link, and ends silently. Only -1 is refused here, whereas
// requestClipInfoById refuses everything up to 0.
void API_Adaptor::downloadClipById (int clipId, const juce::String& pack)
{
    if (clipId == -1)
        return;

    auto url = endpointUrl (ApiPaths::getAudioInfo).withParameter ("id", juce::String (clipId));

    if (userHasEmail())
        url = url.withParameter ("email", userEmail());

    url = withIfNotEmpty (url, "pack", pack);

    if (const auto link = downloadLinkOf (postForTree (url, clipDownloadByIdTimeoutMs, "resp")); link.isNotEmpty())
        downloadUrl (juce::URL (link));
}

juce::File API_Adaptor::downloadClipByFile (const juce::String& file, const juce::String& pack)
{
    if (file.isEmpty())
        return {};

    auto url = withIfNotEmpty (endpointUrl (ApiPaths::getAudioInfo), "pack", pack);
    url = url.withParameter ("file", file);
    url = withIfNotEmpty (url, "email", userEmail());

    const auto link = downloadLinkOf (postForTree (url, clipDownloadByFileTimeoutMs, "resp"));

    // Covers a failed lookup as well as a reply without a link; the empty File tells the caller
    // that no download was queued.
    if (link.isEmpty())
        return {};

    // The local name comes from the link's path without its first segment.
    const juce::URL linkUrl (link);
    // Parsing the bare path as a URL makes its first segment take the place of the host. A link
    // path "store/drums/kick%201.wav" is unescaped to "store/drums/kick 1.wav", and "drums/kick
    // 1.wav" remains as the path. The link's query is left out of the local name, but the download
    // below still uses the full link.
    const juce::URL localName (juce::URL::removeEscapeChars (linkUrl.getSubPath (false)));
    const auto target = getCacheFileForUrl (localName, false);
    queueDownload (linkUrl, target);
    return target;
}

// The product loses a leading "QM ", so "QM Synth" and "Synth" share one folder. An empty name or
// product, or a path that would leave the presets folder, gives an empty File, which
// downloadPreset takes as a reason to stop.
juce::File API_Adaptor::presetDownloadTarget (const juce::String& presetName, const juce::String& productName, const juce::String& folder)
{
    const auto name = makeDisplayName (presetName);
    const auto product = productName.startsWith ("QM ") ? productName.substring (3) : productName;

    if (name.isEmpty() || product.isEmpty())
        return {};

    // Names from the server or a preset record stay single components inside the
    // product's folder; the pack folder may not climb out either.
    return SafeFiles::resolveInside (SharedConstants::userPresetsFolder(),
                                     juce::File::createLegalFileName (product) + "/" + folder + "/"
                                         + juce::File::createLegalFileName (name + ".fx"))
        .value_or (juce::File());
}

void API_Adaptor::downloadPreset (const juce::String& presetName, const juce::String& productName, const juce::String& folder)
{
    const auto target = presetDownloadTarget (presetName, productName, folder);

    if (target == juce::File())
        return;

    // Must strip the prefix exactly as presetDownloadTarget does; otherwise the product requested
    // and the folder the file lands in would no longer match.
    const auto product = productName.startsWith ("QM ") ? productName.substring (3) : productName;
    queueDownload (endpointUrl (ApiPaths::downloadPreset)
                       .withParameter ("preset_name", makeDisplayName (presetName))
                       .withParameter ("product_name", product),
                   target);
}

//==============================================================================
ApiResult API_Adaptor::uploadPreset (const juce::ValueTree& metadata, const juce::File& presetFile, bool synchronous)
{
    // Root properties become parameters, except "state" and empty values. The preset's content
    // travels as the attached file instead.
    auto url = endpointUrl (ApiPaths::uploadPreset);

    for (int i = 0; i < metadata.getNumProperties(); ++i)
    {
        const auto name = metadata.getPropertyName (i).toString();

        if (name == "state")
            continue;

        const auto value = metadata[juce::Identifier (name)].toString();

        if (name.isNotEmpty() && value.isNotEmpty())
            url = url.withParameter (name, value);
    }

    // The linked asset is a child tree, which the property loop does not reach, so its id is added
    // separately. A missing id reads as -1 and is not sent.
    if (const auto asset = metadata.getChildWithName ("asset"); asset.isValid() && (int) asset.getProperty ("id", -1) != -1)
        url = url.withParameter ("asset_id", asset["id"].toString());

    url = url.withFileToUpload ("preset_file", presetFile, "txt")
              .withParameter ("user_email", userEmail());

    return request (url, synchronous);
}

juce::ValueTree API_Adaptor::uploadAudioClip (const juce::File& audioFile, const juce::String& pack, bool synchronous)
{
    // Checked before a request is built, so an unsuitable file costs no network wait. The size
    // limit is inclusive: 200000000 bytes pass, one more does not. A user id of -1 also ends the
    // call, because the upload has to name its user.
    if (! audioFile.existsAsFile() || audioFile.getSize() > maxAudioUploadBytes || userId() == -1)
        return {};

    auto url = endpointUrl (ApiPaths::uploadAudio)
                   .withParameter ("user_id", juce::String (userId()))
                   .withParameter ("title", makeDisplayName (audioFile.getFileNameWithoutExtension()));

    url = withIfNotEmpty (url, "pack", pack).withFileToUpload ("audio_file", audioFile, "audio/wav");

    if (synchronous)
    {
        const auto reply = postNow (url, audioUploadTimeoutMs);
        return storeResult (url, reply.text, reply.status).tree;
    }

    // Queued as an upload rather than a plain post, because downloadLink abandons a post the
    // worker is waiting for but leaves uploads running.
    addToQueue (url, ApiRequest::upload, {});
    return {};
}

// A missing file or one above 20000000 bytes is skipped without notice. The synchronous form waits
// up to 20000 ms and drops the reply, so the caller cannot tell from this call whether the picture
// was set.
void API_Adaptor::setAudioThumbnail (int clipId, const juce::File& pngFile, bool synchronous)
{
    if (! pngFile.existsAsFile() || pngFile.getSize() > maxThumbnailBytes)
        return;

    const auto url = endpointUrl (ApiPaths::setAudioThumbnail)
                         .withParameter ("id", juce::String (clipId))
                         .withFileToUpload ("thumb_file", pngFile, "image/png");

    if (synchronous)
    {
        postNow (url, thumbnailUploadTimeoutMs);
        return;
    }

    addToQueue (url, ApiRequest::upload, {});
}
