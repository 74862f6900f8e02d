// The pack installer takes any archive a download brings: it must neither crash nor
// write outside the content folders, never touch the user's own files (their
// presets, settings, account), and install all of a pack or nothing of it.
#include "FuzzSupport.h"
#include "checks/OutsideInputChecks.h"

#include <cstdlib>
#include <cstring>

namespace
{
juce::File root;

juce::MemoryBlock zipOf (std::initializer_list<std::pair<const char*, const char*>> entries)
{
    juce::ZipFile::Builder builder;

    for (const auto& [path, text] : entries)
        builder.addEntry (new juce::MemoryInputStream (text, std::strlen (text), true), 9, path, juce::Time());

    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    root = juce::File::createTempFile ("pack-fuzz");
    root.createDirectory();
    ::setenv ("BRINDLEX_DATA_DIR", root.getChildFile ("user").getFullPathName().toRawUTF8(), 1);
    ::setenv ("BRINDLEX_SHARED_DATA_DIR", root.getChildFile ("shared").getFullPathName().toRawUTF8(), 1);

    fuzz_support::writeSeeds ({ zipOf ({ { "Presets/Brindlex/Pads/One.fx", "new" }, { "Samples/Kick.wav", "kick" } }),
                                zipOf ({ { "Presets/Brindlex/Pads/Two.fx", "a" }, { "Presets/Brindlex/Pads/Two.fx", "b" } }),
                                zipOf ({ { "Presets/Brindlex/Folder", "file over folder" }, { "../x", "escape" } }),
                                zipOf ({ { "SampleBanks/kit/", "" }, { "SampleBanks/kit/snare.wav", "snare" },
                                         { "Downloads/API/Media/cover.png", "png" }, { "Settings/user", "taken" } }) });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* bytes, std::size_t size)
{
    if (const auto broken = outside_input_checks::packArchive (bytes, size, root); broken.isNotEmpty())
        fuzz_support::fail (broken);

    return 0;
}
