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
    are refused. Returns nothing when the path is refused or would leave base. */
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

/** Convenience forms of writeAtomically(). */
juce::Result writeAtomically (const juce::File& target, const juce::MemoryBlock& data);
juce::Result writeAtomically (const juce::File& target, const juce::String& text);
} // namespace SafeFiles
