#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Reads value trees from the framework's binary form (ValueTree::writeToStream)
    when the bytes come from a file or a host and may be damaged or made up.

    The framework's own reader trusts every count it reads: a few bytes that claim
    billions of properties make it loop for minutes, a claimed child count is
    allocated before a child is read, and each property costs a walk over those
    before it. Here every count is checked against the bytes that remain, nesting
    and the number of different names are bounded, and a tree is built in time
    linear in the bytes; any fault gives an invalid tree, never half of one.
*/
namespace TreeStreams
{
struct Limits
{
    int maxDepth = 256;   // levels of children, and of arrays inside a value
    int maxNames = 8192;  // different types and property names in one stream
};

/** The tree data holds, or an invalid tree unless data is exactly one whole tree
    within limits. Values read as the framework reads them; a name given twice in
    one tree keeps its first place and its last value, as the framework keeps it. */
juce::ValueTree readTree (const void* data, size_t numBytes, const Limits& limits = {});

/** The same for bytes that may go on after the tree, as the framework's reader
    allows for state that a host hands back. */
juce::ValueTree readLeadingTree (const void* data, size_t numBytes, const Limits& limits = {});

/** True when readTree would give a valid tree. */
bool isCompleteTreeStream (const void* data, size_t numBytes, const Limits& limits = {});

/** Files larger than this are not tree files of this product. */
constexpr juce::int64 maxSettingsFileBytes = 16 * 1024 * 1024;

/** Reads a whole regular file of at most maxBytes with readTree(). Invalid when the
    file is absent, larger, not a regular file (a pipe would block), unreadable or
    damaged. */
juce::ValueTree readTreeFile (const juce::File& file, juce::int64 maxBytes = maxSettingsFileBytes, const Limits& limits = {});
} // namespace TreeStreams
