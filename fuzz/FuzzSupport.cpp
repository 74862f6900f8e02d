/*
 * Shared helpers for the fuzz targets: reporting a failed check, writing starting inputs and
 * turning text into bytes.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz_support
{
void fail (const juce::String& what)
{
    std::fprintf (stderr, "\nBROKEN: %s\n", what.toRawUTF8());
    std::fflush (stderr);
    std::abort();
}

void writeSeeds (const juce::Array<juce::MemoryBlock>& seeds)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("BRINDLEX_FUZZ_SEEDS", {});

    if (folder.isEmpty())
        return;

    const juce::File dir (folder);
    dir.createDirectory();

    // Any file already there stops the writing, so an existing corpus stays as it is.
    if (dir.getNumberOfChildFiles (juce::File::findFiles) > 0)
        return;

    for (int i = 0; i < seeds.size(); ++i)
        dir.getChildFile ("seed-" + juce::String (i)).replaceWithData (seeds[i].getData(), seeds[i].getSize());
}

juce::MemoryBlock block (const juce::String& text)
{
    // The size leaves out the terminating zero: "<LIST/>" gives 7 bytes.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}
} // namespace fuzz_support
