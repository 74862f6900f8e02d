#include "OutsideInputChecks.h"

#include "base/TreeStreams.h"

namespace tree_file_check
{
juce::MemoryBlock streamOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** True when some value in data may be an empty binary block: its size, 1, in any of
    the compressed forms, then the binary marker. The framework's own reader compares
    two such blocks through memcmp with null pointers when a name is given twice. */
bool mayHoldEmptyBlock (const juce::uint8* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
    {
        const auto numBytes = (size_t) data[i];

        if (numBytes < 1 || numBytes > 4 || i + numBytes + 1 >= size || data[i + 1] != 1)
            continue;

        bool rest = true;

        for (size_t k = 2; k <= numBytes; ++k)
            rest = rest && data[i + k] == 0;

        if (rest && data[i + numBytes + 1] == 8)
            return true;
    }

    return false;
}
} // namespace tree_file_check

namespace outside_input_checks
{
juce::String treeFile (const void* data, size_t size)
{
    using tree_file_check::streamOf;
    const auto tree = TreeStreams::readTree (data, size);

    if (tree.isValid() != TreeStreams::isCompleteTreeStream (data, size))
        return "the check and the reader disagree";

    // Bytes may go on after a tree only for the leading reader.
    if (tree.isValid() && ! TreeStreams::readLeadingTree (data, size).isValid())
        return "a whole tree is no leading tree";

    if (! tree.isValid())
        return {};

    // Bytes that passed every check are safe for the framework's reader, but for its
    // comparison of empty blocks, which only the sanitizer minds.
    if (! tree_file_check::mayHoldEmptyBlock (static_cast<const juce::uint8*> (data), size))
    {
        const auto framework = juce::ValueTree::readFromData (data, size);

        if (streamOf (framework) != streamOf (tree))
            return "the tree read differs from the framework's own reading";
    }

    const auto written = streamOf (tree);

    if (streamOf (TreeStreams::readTree (written.getData(), written.getSize())) != written)
        return "a tree does not read back as itself";

    return {};
}
} // namespace outside_input_checks
