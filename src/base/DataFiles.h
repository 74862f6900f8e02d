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

/** Unpacks every "*.zip" (lower-case extension) lying directly in the data folder
    into it, then empties "Updates" of files. Only entries that land inside the
    content folders (Presets, SampleBanks, Downloads/API/Media) are extracted:
    the others could replace settings, the account or the plug-in list. Returns
    the refused entries as "<zip name>: <entry>". */
juce::StringArray installZipPacks();
