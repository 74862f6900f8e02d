// The tree-file reader takes the bytes of settings, library and state files, which
// may be damaged or made up: it must neither crash nor run away, and a tree it
// accepts must be the very tree the framework's own reader makes of those bytes
// (which, once the bytes have passed every check, is safe to run).
#include "FuzzSupport.h"
#include "checks/OutsideInputChecks.h"

#include <juce_data_structures/juce_data_structures.h>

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
    if (const auto broken = outside_input_checks::treeFile (data, size); broken.isNotEmpty())
        fail (broken);

    return 0;
}
