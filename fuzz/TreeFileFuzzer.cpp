// The tree-file reader takes the bytes of settings, library and state files, which
// may be damaged or made up: it must neither crash nor run away, and a tree it
// accepts must be the very tree the framework's own reader makes of those bytes
// (which, once the bytes have passed every check, is safe to run).
#include "FuzzSupport.h"
#include "base/TreeStreams.h"

namespace
{
using fuzz_support::fail;

juce::MemoryBlock streamOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

juce::MemoryBlock sampleTree()
{
    juce::ValueTree samples ("Samples");

    for (int i = 0; i < 3; ++i)
    {
        juce::ValueTree sample ("Sample");
        sample.setProperty ("path", "/a/" + juce::String (i) + ".wav", nullptr);
        sample.setProperty ("length", 1.5 * i, nullptr);
        sample.setProperty ("id", (juce::int64) 1 << (40 + i), nullptr);
        sample.setProperty ("tags", juce::Array<juce::var> { i, "two", juce::Array<juce::var> { 3.0, false } }, nullptr);
        sample.setProperty ("blob", juce::var (juce::MemoryBlock ("xyz", 3)), nullptr);
        samples.appendChild (sample, nullptr);
    }

    return streamOf (samples);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::ValueTree settings ("settings");
    settings.setProperty ("apiBaseUrl", "https://example.invalid/api/", nullptr);
    settings.appendChild (juce::ValueTree ("PathList"), nullptr);
    fuzz_support::writeSeeds ({ sampleTree(), streamOf (settings) });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto tree = TreeStreams::readTree (data, size);

    if (tree.isValid() != TreeStreams::isCompleteTreeStream (data, size))
        fail ("the check and the reader disagree");

    // Bytes may go on after a tree only for the leading reader.
    if (tree.isValid() && ! TreeStreams::readLeadingTree (data, size).isValid())
        fail ("a whole tree is no leading tree");

    if (! tree.isValid())
        return 0;

    const auto framework = juce::ValueTree::readFromData (data, size);

    if (streamOf (framework) != streamOf (tree))
        fail ("the tree read differs from the framework's own reading");

    const auto written = streamOf (tree);

    if (streamOf (TreeStreams::readTree (written.getData(), written.getSize())) != written)
        fail ("a tree does not read back as itself");

    return 0;
}
