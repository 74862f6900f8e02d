#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

/** File helpers for everything the product writes or builds from outside input. */
namespace SafeFiles
{
/** Resolves a relative path given by outside input (a preset or pack name, a zip
    entry, a server link) below a base folder. Separators may be "/" or "\\";
    every component is made a legal file name; empty, "." and ".." components
    are refused, and so is a path that is no well-formed UTF-8. Returns nothing
    when the path is refused or would leave base. */
std::optional<juce::File> resolveInside (const juce::File& base, const juce::String& relativePath);

/** True when file lies strictly below folder (after resolving "." and ".."). */
bool isInside (const juce::File& file, const juce::File& folder);

/** Writes a file through a temporary sibling that then replaces the target in one
    step, so readers never see half a file and a failed write leaves the old one.
    The writer returns false to abandon the write. Creates the parent folder.
    With ownerOnly the file is readable and writable by its owner only from the
    moment it is created. */
juce::Result writeAtomically (const juce::File& target,
                              const std::function<bool (juce::OutputStream&)>& writer,
                              bool ownerOnly = false);

/** Visits the files below folder whose names match wildcard (";"-separated, in the
    file system's letter case), files of a folder before its sub-folders. Linked
    folders are entered, but no folder twice and none that holds folder, so a link
    loop (or a link up to "..", "/") ends there rather than repeating the walk. maxDepth limits the folders entered below folder (0: folder
    itself only; negative: no limit). A name that does not come back as the same
    bytes through UTF-8 cannot be opened by its text and is skipped; so is anything
    but a regular file (a pipe would block its reader), except a link to nothing. Between any two
    entries the walk ends when shouldStop says so (by default when the calling
    juce::Thread is asked to exit) or when visit returns false. Returns false when
    the walk ended early. */
bool walkFiles (const juce::File& folder,
                const juce::String& wildcard,
                int maxDepth,
                const std::function<bool (const juce::File&)>& visit,
                const std::function<bool()>& shouldStop = {});

/** The depth a preset-folder walk may take on the calling thread: on the message
    thread only the folder and its pack folders (a few listings), elsewhere all. */
int presetWalkDepth();

/** True when both files hold the same bytes; compared in pieces, never loaded whole. */
bool sameBytes (const juce::File& a, const juce::File& b);

/** Convenience forms of writeAtomically(). */
juce::Result writeAtomically (const juce::File& target, const juce::MemoryBlock& data);
juce::Result writeAtomically (const juce::File& target, const juce::String& text);
} // namespace SafeFiles
