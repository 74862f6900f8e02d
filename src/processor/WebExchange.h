#pragma once

#include "InternalPlugin.h"

/** A processor's exchanges with the web service: preset and asset requests, the
    replies and finished downloads, and the current preset's asset record. Message
    thread, but for the split requests the pack-maintenance scanner makes. */
class InternalPlugin::WebExchange
{
public:
    explicit WebExchange (InternalPlugin& ownerToUse) : owner (ownerToUse) {}

    /** Handles the web client's cached replies, newest first. */
    void handleApiReply();
    /** Takes the pack and clip records out of the shared library's client, each once,
        leaving them there for the library and the browser. */
    void handleLibraryReplies();

    /** Asks the web service for the current preset's record (top-level only; never
        while a load holds the loader lock). */
    void requestPresetUpdate (bool synchronous);
    /** Message thread; nothing to ask (empty name, id -1) outside top-level mode or while a load runs. */
    PresetUpdateRequest preparePresetUpdate();
    /** Any thread: sends it through the processor's web client. */
    void sendPresetUpdate (const PresetUpdateRequest& request, bool synchronous);

    /** Asks the web client for a preset file; a second request for the same name in a row does nothing. */
    void requestPresetDownload (const juce::String& name);
    /** Where a download of the named preset lands. */
    juce::File presetDownloadTarget (const juce::String& displayName);
    /** The preset whose download was asked for last; shared by every processor and
        touched only on the message thread. */
    static juce::String& lastRequestedPresetDownload();

    /** Asks the web service for the record of the current preset's asset. */
    void refreshAsset (bool force);
    // The scanner thread may not touch the trees: prepare and apply on the message thread.
    AssetRefresh prepareAssetRefresh();
    juce::ValueTree fetchAssetRecord (const AssetRefresh& refresh, bool force);
    void applyAssetRecord (const AssetRefresh& refresh, const juce::ValueTree& record, bool force);
    /** Merges a web record of an asset into the current preset's asset record. */
    void updateAsset (const juce::ValueTree& record, bool force);
    /** The asset's id: the asset record's "id", else the metadata's "asset_id", else "asset_clip"; -1 when none. */
    int getAssetId();
    juce::URL getAssetLink();
    /** The local file of the asset's link (user downloads only); none without a link. */
    juce::File getAssetFile();

    juce::ValueTree buildPacksTree();
    void startUsageSessionOnce();

private:
    void handleDownloadedFile (const ApiResult& reply);
    void applyPackReply (const ApiResult& reply);
    void applyAudioInfoReply (const ApiResult& reply);

    InternalPlugin& owner;
    /** The library client's replies already handled here, by URL and time of arrival. */
    juce::StringArray handledLibraryReplies;
    bool usageSessionStarted = false;

    JUCE_DECLARE_NON_COPYABLE (WebExchange)
};
