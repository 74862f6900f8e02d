#pragma once

#include <juce_core/juce_core.h>

/** Writes the given stack trace to "crashLog" in the data folder, replacing the
    previous one, as plain text with CR LF line ends. An empty trace writes nothing. */
void writeCrashLogText (const juce::String& trace);

/** The process's crash handler: logs the crashing thread's stack trace with
    writeCrashLogText(), then lets the signal take its default course. */
void writeCrashLog (void* signalNumber);

/** Installs writeCrashLog() as the process's crash handler. Only the standalone
    program does this: a plug-in never takes over its host's signal handlers. */
void installCrashHandler();

/** What installZipPack() did with one zip. */
struct ZipPackInstall
{
    bool succeeded = false;      // every allowed entry was read whole and moved in
    int numInstalled = 0;        // files moved into the data folder
    juce::StringArray refused;   // "<zip name>: <entry>" for each entry left out
    juce::String error;          // why nothing was installed, when it failed
};

/** Limits of one zip pack: more entries or more bytes unpacked fail the install. */
constexpr int maxZipPackEntries = 20000;
constexpr juce::int64 maxZipPackBytes = 8LL * 1024 * 1024 * 1024;

/** Unpacks one zip into the data folder. Only entries that land inside the content
    folders (Presets, SampleBanks, Downloads/API/Media, and with withSamples also
    Samples) are taken: the others could replace settings, the account or the
    plug-in list; links are refused too. The entries are unpacked into a staging
    folder first and moved in (over existing files) only when all of them were read
    whole, so a corrupt or oversized zip installs nothing. */
ZipPackInstall installZipPack (const juce::File& zipFile, bool withSamples);

/** Unpacks every "*.zip" (lower-case extension) lying directly in the data folder
    into it with installZipPack(), then empties "Updates" of files. Returns the
    refused entries as "<zip name>: <entry>". */
juce::StringArray installZipPacks();
