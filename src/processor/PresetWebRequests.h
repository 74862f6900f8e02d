#pragma once

#include <juce_core/juce_core.h>

/** How often the pack maintenance actions look at the processor, and how long they wait. */
struct AdminTiming
{
    int loadPollMs = 100;    // checks while a preset load is awaited
    int loadStartChecks = 31; // checks for the load to begin before giving up
    int idleChecks = 25;      // idle checks in a row that end the wait after a load
    int idlePollMs = 30;      // checks while waiting for the processor to be idle
};

/** A preset and asset refresh split for the scanner thread, which may not touch the
    trees: prepared and applied on the message thread, fetched (a synchronous request) anywhere. */
struct AssetRefresh
{
    enum Kind { none, byAssetId, byBankFile, byCurrentId } kind = none;
    int id = -1;
    juce::String file;
};

/** What a preset update asks the web service for: the preset's web id, else its name. */
struct PresetUpdateRequest
{
    int presetId = -1;
    juce::String name;
};

/** The local file that holds the download of url: below the user downloads folder
    (or, with allowFallback, the all-users one when the user's copy is missing),
    or the preset file for a preset download; none when url cannot be mapped safely. */
juce::File localFileForUrl (const juce::URL& url, bool allowFallback);
